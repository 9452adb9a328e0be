#pragma once
// What the update row shows and what its button does, kept apart from the
// toolkit so that every mapping can be checked without a display.

#include <optional>
#include <string>
#include <string_view>

#include "ui/textes.h"
#include "update/issue.h"

struct EtatMaj {
    enum class Cas { proposee, enCours, installee, echec, aJour, faite };

    Cas cas;
    // proposee: the version named by the main application, if any.
    std::optional<std::string> version;
    // enCours and echec: the sentence; installee: the version installed.
    std::string texte;
    // echec: the button opens the download page instead of retrying.
    bool page = false;

    static EtatMaj proposee(std::optional<std::string> v) { return {Cas::proposee, std::move(v), {}, false}; }
    static EtatMaj enCours(std::string phrase) { return {Cas::enCours, {}, std::move(phrase), false}; }
    static EtatMaj installee(std::string v) { return {Cas::installee, {}, std::move(v), false}; }
    static EtatMaj echec(std::string phrase, bool page) { return {Cas::echec, {}, std::move(phrase), page}; }
    static EtatMaj aJour() { return {Cas::aJour, {}, {}, false}; }
    static EtatMaj faite() { return {Cas::faite, {}, {}, false}; }

    friend bool operator==(const EtatMaj&, const EtatMaj&) = default;
};

// The row for one state: its sentence, the spinner, and the update button.
// Return goes to the update button when entreeSurMaj, else to the OK button.
struct PresentationMaj {
    std::string phrase;
    bool spinner = false;
    bool boutonActif = true;
    std::string titreBouton;
    bool entreeSurMaj = false;

    friend bool operator==(const PresentationMaj&, const PresentationMaj&) = default;
};

// versionCourante: the running version, named by several sentences.
PresentationMaj presenterMaj(const EtatMaj& etat, const Textes& textes, std::string_view versionCourante);

// The state a progress step or the outcome of a run shows.
EtatMaj etatPourEtape(MiseAJour::Etape etape, const Textes& textes);
EtatMaj etatPourIssue(const MiseAJour::Issue& issue, const Textes& textes);

// What the update button does in a state (none: nothing shown yet).
enum class ActionMaj { rien, ouvrirPage, lancer };
ActionMaj actionPour(const std::optional<EtatMaj>& etat);

// The state an update request shows (by address, or stored until launch),
// or nothing when it must be ignored because an update is running.
std::optional<EtatMaj> etatPourDemande(const std::optional<EtatMaj>& courant, const std::optional<std::string>& version,
                                       std::string_view versionCourante);
