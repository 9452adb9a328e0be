// The update row: what each state shows, which state each step and outcome
// of a run leads to, what the button does, and how a request is decided.

#include "ui/etat_maj.h"

#include <gtest/gtest.h>

#include "ui/formatage.h"

namespace {

using MiseAJour::Echec;
using MiseAJour::Etape;
using MiseAJour::Issue;

// Every call below uses this as the current version; "1.4" puts "1.3.9", "1.4.0" and "1.10" in the
// decision test on either side of it or equal to it.
constexpr const char* courante = "1.4";

TEST(EtatMaj, PresentationDeChaqueEtat) {
    struct Ligne {
        EtatMaj etat;
        PresentationMaj attendue;
    };
    for (const Textes* t : {&Textes::en, &Textes::fr}) {
        // Only the two proposee rows set the last flag; only enCours and installee set the first
        // flag and clear the second; echec's bool picks boutonPage when true and boutonReessayer
        // when false.
        const Ligne lignes[] = {
            {EtatMaj::proposee("9.9"), {formater(t->majDemandee, {"9.9", courante}), false, true, t->boutonMettreAJour, true}},
            {EtatMaj::proposee(std::nullopt), {formater(t->majPossible, {courante}), false, true, t->boutonMettreAJour, true}},
            {EtatMaj::enCours(t->majVerification), {t->majVerification, true, false, t->boutonMaj, false}},
            {EtatMaj::installee("9.9"), {formater(t->majInstallee, {"9.9"}), true, false, t->boutonMaj, false}},
            {EtatMaj::echec("x", true), {"x", false, true, t->boutonPage, false}},
            {EtatMaj::echec("x", false), {"x", false, true, t->boutonReessayer, false}},
            {EtatMaj::aJour(), {formater(t->majAJour, {courante}), false, true, t->boutonMaj, false}},
            {EtatMaj::faite(), {formater(t->majFaite, {courante}), false, true, t->boutonMaj, false}},
        };
        // The outer loop runs the table for both text sets, and a failing row is named by its
        // expected phrase.
        for (const auto& l : lignes) EXPECT_EQ(presenterMaj(l.etat, *t, courante), l.attendue) << l.attendue.phrase;
    }
    // The sentences carry the versions where the templates say.
    EXPECT_EQ(presenterMaj(EtatMaj::proposee("9.9"), Textes::en, courante).phrase,
              "Orvane offers Orvane Agent version 9.9. You have version 1.4.");
}

// Each step maps to an in-progress state that carries the step's text, and each issue maps to a
// state whose echec flag chooses the button.
TEST(EtatMaj, EtapesEtIssues) {
    const Textes& t = Textes::en;
    EXPECT_EQ(etatPourEtape(Etape::telechargement, t), EtatMaj::enCours(t.majTelechargement));
    EXPECT_EQ(etatPourEtape(Etape::verification, t), EtatMaj::enCours(t.majVerification));
    EXPECT_EQ(etatPourEtape(Etape::installation, t), EtatMaj::enCours(t.majInstallation));

    struct Ligne {
        Issue issue;
        EtatMaj attendu;
    };
    // Server, installation and location failures set echec's flag, so the button opens the page;
    // network, signature and content failures leave it clear, so the button retries.
    const Ligne lignes[] = {
        {Issue::aJour("1.0"), EtatMaj::aJour()},
        {Issue::installee("9.9"), EtatMaj::installee("9.9")},
        {Issue::echec(Echec::reseau("timed out")), EtatMaj::echec(formater(t.majReseau, {"timed out"}), false)},
        {Issue::echec(Echec::serveur(404)), EtatMaj::echec(formater(t.majServeur, {404L}), true)},
        {Issue::echec(Echec::installation("disk full")),
         EtatMaj::echec(formater(t.majInstallationEchec, {"disk full"}), true)},
        {Issue::echec(Echec::emplacement()), EtatMaj::echec(t.majEmplacement, true)},
        {Issue::echec(Echec::signature()), EtatMaj::echec(t.majSignature, false)},
        {Issue::echec(Echec::contenu()), EtatMaj::echec(t.majContenu, false)},
    };
    // decrire names the issue in the failure message.
    for (const auto& l : lignes) EXPECT_EQ(etatPourIssue(l.issue, t), l.attendu) << MiseAJour::decrire(l.issue);
    // The status is written in decimal in place of its placeholder.
    EXPECT_NE(etatPourIssue(Issue::echec(Echec::serveur(404)), t).texte.find("HTTP 404)"), std::string::npos);
}

// With no state yet the button launches a run, only a failure with its flag set opens the page,
// and enCours and installee make it do nothing.
TEST(EtatMaj, ActionDuBouton) {
    struct Ligne {
        std::optional<EtatMaj> etat;
        ActionMaj attendue;
    };
    const Ligne lignes[] = {
        {std::nullopt, ActionMaj::lancer},
        {EtatMaj::proposee("9.9"), ActionMaj::lancer},
        {EtatMaj::aJour(), ActionMaj::lancer},
        {EtatMaj::faite(), ActionMaj::lancer},
        {EtatMaj::echec("x", false), ActionMaj::lancer},
        {EtatMaj::echec("x", true), ActionMaj::ouvrirPage},
        {EtatMaj::enCours("x"), ActionMaj::rien},
        {EtatMaj::installee("9.9"), ActionMaj::rien},
    };
    for (const auto& l : lignes) EXPECT_EQ(actionPour(l.etat), l.attendue) << int(l.attendue);
}

// The rows require a numeric comparison per component: "1.10" is newer than "1.4" because 10 > 4,
// "1.4.0" counts as equal, and "1.3.9" is older; both of the latter give aJour.
TEST(EtatMaj, DecisionSurUneDemande) {
    struct Ligne {
        std::optional<EtatMaj> courant;
        std::optional<std::string> version;
        std::optional<EtatMaj> attendu;
    };
    // No version offers an update without one; a running or installed update returns nullopt,
    // leaving the current state in place.
    const Ligne lignes[] = {
        {std::nullopt, "9.9", EtatMaj::proposee("9.9")},
        {std::nullopt, "1.4", EtatMaj::aJour()},
        {std::nullopt, "1.4.0", EtatMaj::aJour()},
        {std::nullopt, "1.3.9", EtatMaj::aJour()},
        {std::nullopt, "1.10", EtatMaj::proposee("1.10")},
        {std::nullopt, std::nullopt, EtatMaj::proposee(std::nullopt)},
        // Any state but a running update gives way.
        {EtatMaj::faite(), "9.9", EtatMaj::proposee("9.9")},
        {EtatMaj::echec("x", true), std::nullopt, EtatMaj::proposee(std::nullopt)},
        {EtatMaj::proposee("9.9"), "1.0", EtatMaj::aJour()},
        {EtatMaj::enCours("x"), "9.9", std::nullopt},
        {EtatMaj::installee("9.9"), std::nullopt, std::nullopt},
    };
    // The row is named by its version, or by "(none)" when it has none.
    for (const auto& l : lignes)
        EXPECT_EQ(etatPourDemande(l.courant, l.version, courante), l.attendu) << l.version.value_or("(none)");
}

}  // namespace
