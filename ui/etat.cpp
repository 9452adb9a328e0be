/*
 * Turns window states into the sentence and state button to show, and the login item's status into
 * a state, without touching the toolkit.
 */
#include "ui/etat.h"

#include "ui/element_connexion.h"
#include "ui/formatage.h"

Presentation presenter(const EtatFenetre& etat, const Textes& t) {
    using Cas = EtatFenetre::Cas;
    switch (etat.cas) {
        case Cas::actif: return {t.actif, false, {}};
        case Cas::demarrage: return {t.demarrage, false, {}};
        case Cas::approbation: return {t.approbation, true, t.boutonReglages};
        case Cas::deplacer: return {t.deplacer, true, t.boutonDeplacer};
        case Cas::deplacerImpossible: return {t.deplacerImpossible, true, t.boutonDeplacer};
        // Only erreur builds its sentence from the state, putting the system's message into the
        // template.
        case Cas::erreur: return {formater(t.erreur, {etat.message}), false, {}};
    }
    // A value outside the listed cases gives an empty sentence and no button.
    return {};
}

std::optional<Presentation> changement(const std::optional<EtatFenetre>& courant, const EtatFenetre& nouveau,
                                       const Textes& textes) {
    // With no current state, as before anything is shown, a presentation is always returned.
    if (courant && *courant == nouveau) return std::nullopt;
    return presenter(nouveau, textes);
}

std::optional<EtatFenetre> etatPourStatut(int statut, const std::function<bool()>& serviceRepond) {
    using Cas = EtatFenetre::Cas;
    if (statut == ElementConnexion::approbationRequise) return EtatFenetre{Cas::approbation, {}};
    if (statut == ElementConnexion::active) return EtatFenetre{serviceRepond() ? Cas::actif : Cas::demarrage, {}};
    return std::nullopt;
}
