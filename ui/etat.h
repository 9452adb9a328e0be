#pragma once
// Where things stand, in one sentence and at most one button. Kept apart from
// the toolkit so that the mapping can be checked without a display.

#include <functional>
#include <optional>
#include <string>

#include "ui/textes.h"

struct EtatFenetre {
    enum class Cas { erreur, actif, demarrage, approbation, deplacer, deplacerImpossible };

    Cas cas;
    std::string message;  // for erreur: the system's description of the failure

    static EtatFenetre erreur(std::string message) { return {Cas::erreur, std::move(message)}; }

    // Two erreur states are equal when their messages are.
    friend bool operator==(const EtatFenetre&, const EtatFenetre&) = default;
};

// What the window shows for a state: the sentence, and whether the state
// button is shown and with which title.
struct Presentation {
    std::string phrase;
    bool boutonVisible = false;
    std::string titreBouton;

    friend bool operator==(const Presentation&, const Presentation&) = default;
};

Presentation presenter(const EtatFenetre& etat, const Textes& textes);

// What montrer() changes: nothing when the state shown is already equal to
// the new one, else the presentation of the new state.
std::optional<Presentation> changement(const std::optional<EtatFenetre>& courant, const EtatFenetre& nouveau,
                                       const Textes& textes);

// The state that follows from the login item's status: approbation for 2;
// for 1, actif when the relay answers, else demarrage; nothing otherwise
// (not registered, not found). The relay is only asked for status 1.
std::optional<EtatFenetre> etatPourStatut(int statut, const std::function<bool()>& serviceRepond);
