// What the window shows for each state, when it changes, and which state the
// login item's status leads to.

#include "ui/etat.h"

#include <gtest/gtest.h>

namespace {

using Cas = EtatFenetre::Cas;

// Only approbation, deplacer and deplacerImpossible set the flag and a button; an error puts its
// message after a localized prefix, so "x" in French becomes "...démarrer : x" with a space before
// the colon.
TEST(Etat, PresentationDeChaqueEtat) {
    struct Ligne {
        EtatFenetre etat;
        Presentation attendue;
    };
    for (const Textes* t : {&Textes::en, &Textes::fr}) {
        const Ligne lignes[] = {
            {{Cas::actif, {}}, {t->actif, false, {}}},
            {{Cas::demarrage, {}}, {t->demarrage, false, {}}},
            {{Cas::approbation, {}}, {t->approbation, true, t->boutonReglages}},
            {{Cas::deplacer, {}}, {t->deplacer, true, t->boutonDeplacer}},
            {{Cas::deplacerImpossible, {}}, {t->deplacerImpossible, true, t->boutonDeplacer}},
        };
        for (const auto& l : lignes) EXPECT_EQ(presenter(l.etat, *t), l.attendue) << l.attendue.phrase;
    }
    EXPECT_EQ(presenter(EtatFenetre::erreur("the item is off"), Textes::en),
              (Presentation{"Orvane Agent could not start: the item is off", false, {}}));
    EXPECT_EQ(presenter(EtatFenetre::erreur("x"), Textes::fr),
              (Presentation{"Orvane Agent n'a pas pu d\u00e9marrer : x", false, {}}));
}

// changement returns a presentation only when the new state differs from the previous one; with no
// previous state, the new state is presented.
TEST(Etat, UnEtatEgalNeChangeRien) {
    const Textes& t = Textes::en;
    const EtatFenetre actif{Cas::actif, {}};
    const EtatFenetre demarrage{Cas::demarrage, {}};
    const auto erreurA = EtatFenetre::erreur("a");
    const auto erreurB = EtatFenetre::erreur("b");

    EXPECT_EQ(changement(std::nullopt, actif, t), presenter(actif, t));
    EXPECT_EQ(changement(actif, actif, t), std::nullopt);
    EXPECT_EQ(changement(actif, demarrage, t), presenter(demarrage, t));
    EXPECT_EQ(changement(erreurA, erreurA, t), std::nullopt);
    // Two errors are the same state only with the same message.
    ASSERT_TRUE(changement(erreurA, erreurB, t));
    EXPECT_EQ(changement(erreurA, erreurB, t)->phrase, "Orvane Agent could not start: b");
    EXPECT_EQ(changement(EtatFenetre{Cas::deplacer, {}}, EtatFenetre{Cas::deplacerImpossible, {}}, t)->phrase,
              t.deplacerImpossible);
}

// Only status 1 asks the relay: an answer gives actif and silence gives demarrage; 2 gives
// approbation without asking, and 0, 3, -1 and 4 give no state.
TEST(Etat, SuiviDuStatut) {
    struct Ligne {
        int statut;
        bool repond;
        std::optional<Cas> attendu;
        bool interroge;  // whether the relay is asked at all
    };
    const Ligne lignes[] = {
        {0, true, std::nullopt, false},
        {1, true, Cas::actif, true},
        {1, false, Cas::demarrage, true},
        {2, true, Cas::approbation, false},
        {3, true, std::nullopt, false},
        {-1, true, std::nullopt, false},
        {4, true, std::nullopt, false},
    };
    for (const auto& l : lignes) {
        // The counter records how often the probe runs, so a test row fails if the relay is asked
        // for a status that does not need it, or asked more than once.
        int questions = 0;
        auto etat = etatPourStatut(l.statut, [&] {
            ++questions;
            return l.repond;
        });
        ASSERT_EQ(etat.has_value(), l.attendu.has_value()) << l.statut;
        if (etat) {
            EXPECT_EQ(etat->cas, *l.attendu) << l.statut;
        }
        EXPECT_EQ(questions, l.interroge ? 1 : 0) << l.statut;
    }
}

}  // namespace
