/*
 * Maps update states to what the row shows, progress steps and run outcomes to states, and states
 * to what the update button does. An update counts as running while the state is enCours or
 * installee. While it runs, a press does nothing and a new request is ignored.
 */
#include "ui/etat_maj.h"

#include "ui/formatage.h"
#include "update/version.h"

PresentationMaj presenterMaj(const EtatMaj& etat, const Textes& t, std::string_view versionCourante) {
    using Cas = EtatMaj::Cas;
    switch (etat.cas) {
        case Cas::proposee:
            // With a named version the sentence gives both versions; without one it names only the
            // running version. Only this state puts Return on the update button.
            return {etat.version ? formater(t.majDemandee, {*etat.version, versionCourante})
                                 : formater(t.majPossible, {versionCourante}),
                    false, true, t.boutonMettreAJour, true};
        case Cas::enCours: return {etat.texte, true, false, t.boutonMaj, false};
        case Cas::installee: return {formater(t.majInstallee, {etat.texte}), true, false, t.boutonMaj, false};
        case Cas::echec: return {etat.texte, false, true, etat.page ? t.boutonPage : t.boutonReessayer, false};
        case Cas::aJour: return {formater(t.majAJour, {versionCourante}), false, true, t.boutonMaj, false};
        case Cas::faite: return {formater(t.majFaite, {versionCourante}), false, true, t.boutonMaj, false};
    }
    return {};
}

EtatMaj etatPourEtape(MiseAJour::Etape etape, const Textes& t) {
    using MiseAJour::Etape;
    switch (etape) {
        case Etape::telechargement: return EtatMaj::enCours(t.majTelechargement);
        case Etape::verification: return EtatMaj::enCours(t.majVerification);
        case Etape::installation: return EtatMaj::enCours(t.majInstallation);
    }
    return EtatMaj::enCours(t.majTelechargement);
}

EtatMaj etatPourIssue(const MiseAJour::Issue& issue, const Textes& t) {
    using Cas = MiseAJour::Echec::Cas;
    switch (issue.cas) {
        case MiseAJour::Issue::Cas::aJour: return EtatMaj::aJour();
        case MiseAJour::Issue::Cas::installee: return EtatMaj::installee(issue.version);
        case MiseAJour::Issue::Cas::echec: break;
    }
    // A failure always carries its cause; one without reads as unusable content.
    const auto cause = issue.cause.value_or(MiseAJour::Echec::contenu());
    switch (cause.cas) {
        // page is true only for server, installation and location failures, whose button then
        // opens the download page; network, signature and content failures offer a retry.
        case Cas::reseau: return EtatMaj::echec(formater(t.majReseau, {cause.texte}), false);
        case Cas::serveur: return EtatMaj::echec(formater(t.majServeur, {cause.statut}), true);
        case Cas::installation: return EtatMaj::echec(formater(t.majInstallationEchec, {cause.texte}), true);
        case Cas::emplacement: return EtatMaj::echec(t.majEmplacement, true);
        case Cas::signature: return EtatMaj::echec(t.majSignature, false);
        case Cas::contenu: return EtatMaj::echec(t.majContenu, false);
    }
    return EtatMaj::echec(t.majContenu, false);
}

namespace {
bool enMarche(const std::optional<EtatMaj>& etat) {
    return etat && (etat->cas == EtatMaj::Cas::enCours || etat->cas == EtatMaj::Cas::installee);
}
}  // namespace

ActionMaj actionPour(const std::optional<EtatMaj>& etat) {
    // With no state yet the result is lancer, so a press before anything is shown starts an
    // update.
    if (enMarche(etat)) return ActionMaj::rien;
    if (etat && etat->cas == EtatMaj::Cas::echec && etat->page) return ActionMaj::ouvrirPage;
    return ActionMaj::lancer;
}

std::optional<EtatMaj> etatPourDemande(const std::optional<EtatMaj>& courant, const std::optional<std::string>& version,
                                       std::string_view versionCourante) {
    if (enMarche(courant)) return std::nullopt;
    // A request without a version always offers the update; a version for which plusRecente does
    // not hold against the running one shows aJour.
    if (!version) return EtatMaj::proposee(std::nullopt);
    if (MiseAJour::plusRecente(*version, versionCourante)) return EtatMaj::proposee(*version);
    return EtatMaj::aJour();
}
