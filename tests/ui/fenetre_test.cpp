// The real window in a session of its own: what it shows in each state.

#include <gtest/gtest.h>

#include "tests/support/fenetre.h"
#include "ui/textes.h"

namespace {

using namespace essai;

const std::string installe = "/Applications/Orvane Agent.app";

class Fenetre : public ::testing::TestWithParam<std::string> {
protected:
    const Textes& textes() const { return GetParam() == "fr" ? Textes::fr : Textes::en; }
    void demarrer(OptionsSession options = {}) {
        options.langue = GetParam();
        session = std::make_unique<Session>(bac, ecran, options);
        a11y = std::make_unique<Accessibilite>(*session);
    }
    std::string telecharge() const { return bac.home() + "/Downloads/Orvane Agent.app"; }
    std::string nom(const std::string& etat) const { return etat + "-" + GetParam(); }

    Bac bac;
    Ecran ecran;
    std::unique_ptr<Session> session;
    std::unique_ptr<Accessibilite> a11y;
};

TEST_P(Fenetre, HorsApplicationsProposeLeDeplacement) {
    demarrer();
    session->installer(telecharge());
    Processus fenetre = session->lancerFenetre(telecharge());
    const Textes& t = textes();
    Vue v = a11y->attendre(fenetre.pid(), [&](const Vue& v) { return v.etiquette(t.deplacer); });
    ASSERT_TRUE(v.etiquette(t.deplacer)) << v.decrire() << fenetre.journal();
    EXPECT_TRUE(v.etiquette("Orvane Agent"));
    EXPECT_TRUE(v.etiquette(t.discret));
    EXPECT_TRUE(v.bouton(t.boutonDeplacer));
    EXPECT_TRUE(v.bouton(t.boutonDesinstaller));
    EXPECT_TRUE(v.bouton(t.boutonMaj));
    EXPECT_TRUE(v.bouton(t.boutonOK));
    EXPECT_TRUE(capturer(ecran, fenetre.pid(), nom("deplacer")));
    EXPECT_EQ(statutElement(*session, telecharge()), 0);
}

INSTANTIATE_TEST_SUITE_P(Langues, Fenetre, ::testing::Values("en", "fr"));

}  // namespace
