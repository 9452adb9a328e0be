// The move into /Applications: the copy, the new instance that takes over,
// and every failure shown as one sentence with the button to try again.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/paquet.h"
#include "tests/ui/banc_fenetre.h"

namespace {

using namespace essai;
namespace fs = std::filesystem;

class Deplacement : public BancFenetre, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override { demarrer(GetParam()); }
};

class DeplacementSansExecution : public BancFenetre {
protected:
    void SetUp() override {
        OptionsSession options;
        options.applicationsExecutables = false;
        demarrer("en", options);
    }
};

TEST_F(DeplacementSansExecution, LeLancementEchoueEtLeBoutonRecommence) {
    session->installer(telecharge());
    Processus fenetre = session->lancerFenetre(telecharge());
    const Textes& t = textes();
    ASSERT_TRUE(attendreEtat(fenetre.pid(), t.deplacer).etiquette(t.deplacer));

    // Each failed launch leaves its reason in the window's log.
    auto echecs = [&] {
        const std::string journal = fenetre.journal();
        size_t n = 0;
        for (auto i = journal.find("cannot start"); i != std::string::npos; i = journal.find("cannot start", i + 1)) ++n;
        return n;
    };

    // The copy is made, but nothing can be started from that volume.
    ASSERT_TRUE(a11y->presser(fenetre.pid(), t.boutonDeplacer));
    Vue v = attendreEtat(fenetre.pid(), t.deplacerImpossible);
    ASSERT_TRUE(v.etiquette(t.deplacerImpossible)) << v.decrire() << fenetre.journal();
    EXPECT_EQ(echecs(), 1u) << fenetre.journal();
    EXPECT_TRUE(v.bouton(t.boutonDeplacer));
    const std::string marque = session->vu(installe + "/Contents/marque");
    ASSERT_TRUE(fs::exists(session->vu(installe + "/Contents/Info.plist")));
    std::ofstream(marque) << "left by the test";

    // Pressing again does the whole move again: the copy is made anew.
    ASSERT_TRUE(a11y->presser(fenetre.pid(), t.boutonDeplacer));
    EXPECT_TRUE(attendreQue([&] { return !fs::exists(marque); }));
    // The label already says the move failed: only the log tells the second
    // launch failed too.
    EXPECT_TRUE(attendreQue([&] { return echecs() == 2; })) << fenetre.journal();
    v = a11y->attendre(fenetre.pid(), [&](const Vue& vue) { return vue.etiquette(t.deplacerImpossible); });
    EXPECT_TRUE(v.etiquette(t.deplacerImpossible)) << v.decrire();
    EXPECT_TRUE(fs::exists(session->vu(installe + "/Contents/Info.plist")));
    EXPECT_TRUE(fenetre.vivant());
    EXPECT_TRUE(fenetresDe(installe).empty());
}

TEST_P(Deplacement, UneAncienneCopieQuiResisteEmpecheLeDeplacement) {
    // The old copy holds a folder its user may not empty.
    session->installer(installe, "0.1");
    const std::string verrouille = session->vu(installe + "/Contents/Verrouille");
    fs::create_directories(verrouille);
    std::ofstream(verrouille + "/f") << "x";
    session->installer(telecharge());
    Processus fenetre = session->lancerFenetre(telecharge());
    const Textes& t = textes();
    ASSERT_TRUE(attendreEtat(fenetre.pid(), t.deplacer).etiquette(t.deplacer));

    ASSERT_TRUE(a11y->presser(fenetre.pid(), t.boutonDeplacer));
    Vue v = attendreEtat(fenetre.pid(), t.deplacerImpossible);
    ASSERT_TRUE(v.etiquette(t.deplacerImpossible)) << v.decrire() << fenetre.journal();
    EXPECT_EQ(v.boutons, (std::vector<std::string>{t.boutonDeplacer, t.boutonDesinstaller, t.boutonMaj, t.boutonOK}));
    EXPECT_TRUE(capturer(ecran, fenetre.pid(), image("deplacerImpossible")));
    EXPECT_TRUE(fs::exists(verrouille + "/f"));
    EXPECT_TRUE(fenetre.vivant());
    EXPECT_EQ(statutElement(*session, telecharge()), 0);
}

INSTANTIATE_TEST_SUITE_P(Langues, Deplacement, ::testing::Values("en", "fr"),
                         [](const auto& cas) { return cas.param; });

class DeplacementReussi : public BancFenetre {
protected:
    void SetUp() override { demarrer(); }
};

TEST_F(DeplacementReussi, RemplaceLAncienneCopieEtPasseLaMain) {
    session->installer(installe, "0.1");
    std::ofstream(session->vu(installe + "/Contents/ancien")) << "x";
    session->installer(telecharge());
    Processus fenetre = session->lancerFenetre(telecharge());
    const Textes& t = textes();
    ASSERT_TRUE(attendreEtat(fenetre.pid(), t.deplacer).etiquette(t.deplacer));

    ASSERT_TRUE(a11y->presser(fenetre.pid(), t.boutonDeplacer));
    // This copy quits once the new one runs.
    EXPECT_EQ(fenetre.attendre(30s), 0) << fenetre.journal();
    EXPECT_FALSE(fs::exists(session->vu(installe + "/Contents/ancien")));
    EXPECT_EQ(Paquet::infoChaine(session->vu(installe), "CFBundleShortVersionString"), versionConstruite());
    EXPECT_TRUE(fs::exists(telecharge()));

    // The copy in /Applications is the application now: it registered the
    // login item, its relay runs, and its window says so.
    std::vector<pid_t> nouvelles;
    ASSERT_TRUE(attendreQue([&] { return !(nouvelles = fenetresDe(installe)).empty(); }));
    ASSERT_EQ(nouvelles.size(), 1u);
    Vue v = attendreEtat(nouvelles[0], t.actif);
    EXPECT_TRUE(v.etiquette(t.actif)) << v.decrire() << journalSuperviseur();
    EXPECT_EQ(statutElement(*session, installe), 1);
    EXPECT_TRUE(attendreQue([&] { return serviceRepond(versionConstruite()); }));
    EXPECT_TRUE(fenetresDe(telecharge()).empty());
    // The desktop's entry and the launch service's autostart entry name the
    // moved copy.
    const std::string entree =
        lireFichier(session->vu(bac.home() + "/.local/share/applications/com.quaderlin.orvane.agent.desktop"));
    EXPECT_NE(entree.find("Exec=\"" + installe + "/Contents/MacOS/Orvane Agent\" %u"), std::string::npos) << entree;
    const std::string autostart = lireFichier(session->vu(bac.home() + "/.config/autostart/orvane-lanceur.desktop"));
    EXPECT_NE(autostart.find("Exec=\"" + installe + "/Contents/Helpers/orvane-lanceur\""), std::string::npos)
        << autostart;
}

}  // namespace
