// Uninstalling: nothing before the confirmation, everything after it.

#include <unistd.h>

#include <filesystem>

#include "tests/ui/banc_fenetre.h"

namespace {

using namespace essai;
namespace fs = std::filesystem;

// Both uninstall fixtures below derive from this one, so each test that calls lancerInstallee
// starts from a copy installed at installe whose window already reports the running state.
class BancDesinstallation : public BancFenetre {
protected:
    // The installed application running, its relay answering.
    Processus lancerInstallee() {
        // The copy goes to installe rather than telecharge(); the last test shows that a
        // downloaded copy stops at the move offer and has no relay socket.
        session->installer(installe);
        Processus fenetre = session->lancerFenetre(installe);
        Vue v = attendreEtat(fenetre.pid(), textes().actif);
        // EXPECT_TRUE rather than ASSERT_TRUE, because gtest's fatal assertions only compile in
        // functions returning void; a failure is recorded and the caller still receives the
        // process.
        EXPECT_TRUE(v.etiquette(textes().actif)) << v.decrire() << fenetre.journal();
        return fenetre;
    }
};

class Desinstallation : public BancDesinstallation, public ::testing::WithParamInterface<std::string> {
protected:
    // The language parameter goes to demarrer, so the same steps run once with the English texts
    // and once with the French.
    void SetUp() override { demarrer(GetParam()); }
};

TEST_P(Desinstallation, AnnulerNeChangeRien) {
    Processus fenetre = lancerInstallee();
    const Textes& t = textes();

    ASSERT_TRUE(a11y->presser(fenetre.pid(), t.boutonDesinstaller));
    Vue v = a11y->attendre(fenetre.pid(), [&](const Vue& vue) { return vue.etiquette(t.confirmationTitre); });
    ASSERT_TRUE(v.etiquette(t.confirmationTitre)) << v.decrire();
    EXPECT_TRUE(v.etiquette(t.confirmationTexte));
    EXPECT_TRUE(v.bouton(t.annuler)) << v.decrire();
    EXPECT_TRUE(capturer(ecran, fenetre.pid(), image("confirmation"), true));

    ASSERT_TRUE(a11y->presser(fenetre.pid(), t.annuler));
    // This wait uses the opposite predicate to the one above: it returns once the confirmation
    // title has left the window.
    v = a11y->attendre(fenetre.pid(), [&](const Vue& vue) { return !vue.etiquette(t.confirmationTitre); });
    EXPECT_FALSE(v.etiquette(t.confirmationTitre)) << v.decrire();
    // After a cancel, each trace of the installation is checked: login item status 1, the socket
    // and lock, the bundle, and a relay that still answers.
    EXPECT_EQ(statutElement(*session, installe), 1);
    EXPECT_TRUE(fs::exists(bac.socket()));
    EXPECT_TRUE(fs::exists(bac.verrou()));
    EXPECT_TRUE(fs::exists(session->vu(installe + "/Contents/Info.plist")));
    EXPECT_TRUE(attendreQue([&] { return serviceRepond(versionConstruite()); }));

    // The poll still runs: it follows the user's switch.
    ASSERT_EQ(basculerElement(*session, false), 0);
    // No button is pressed here, so reaching the approval text shows the window noticed the
    // outside switch by itself.
    v = attendreEtat(fenetre.pid(), t.approbation);
    EXPECT_TRUE(v.etiquette(t.approbation)) << v.decrire();
    EXPECT_TRUE(fenetre.vivant());
}

// The lambda names each instance after its language parameter, giving one en and one fr case.
INSTANTIATE_TEST_SUITE_P(Langues, Desinstallation, ::testing::Values("en", "fr"),
                         [](const auto& cas) { return cas.param; });

class DesinstallationConfirmee : public BancDesinstallation {
protected:
    void SetUp() override { demarrer("en"); }
};

TEST_F(DesinstallationConfirmee, RetireToutEtQuitte) {
    Processus fenetre = lancerInstallee();
    const Textes& t = textes();
    // The socket and lock are asserted present first, so their absence at the end shows the
    // uninstall removed them.
    ASSERT_TRUE(fs::exists(bac.socket()));
    ASSERT_TRUE(fs::exists(bac.verrou()));

    ASSERT_TRUE(desinstaller(*a11y, fenetre.pid(), t));
    EXPECT_EQ(fenetre.attendre(20s), 0) << fenetre.journal();

    EXPECT_EQ(inscriptions(), 0);
    EXPECT_FALSE(fs::exists(session->vu(installe)));
    // The volume's own trash folder, with the entry that lets it be restored.
    const std::string corbeille = "/Applications/.Trash-" + std::to_string(bac.uid());
    // A bundle in /Applications goes to that volume's trash folder, named after the user's uid,
    // and not to the home trash used in the last test.
    EXPECT_TRUE(fs::exists(session->vu(corbeille + "/files/Orvane Agent.app/Contents/Info.plist")));
    EXPECT_TRUE(fs::exists(session->vu(corbeille + "/info/Orvane Agent.app.trashinfo")));
    // The relay's files are gone, and the relay with them.
    EXPECT_FALSE(fs::exists(bac.socket()));
    EXPECT_FALSE(fs::exists(bac.verrou()));
    // attendreQue polls here because the relay may keep answering for a while after the window has
    // exited.
    EXPECT_TRUE(attendreQue([&] { return !serviceRepond(versionConstruite()); }));
    EXPECT_TRUE(fenetresDe(installe).empty());
}

TEST_F(DesinstallationConfirmee, SansSocketNiVerrouVaJusquAuBout) {
    // Never installed in /Applications: nothing registered, no relay files.
    session->installer(telecharge());
    Processus fenetre = session->lancerFenetre(telecharge());
    const Textes& t = textes();
    ASSERT_TRUE(attendreEtat(fenetre.pid(), t.deplacer).etiquette(t.deplacer));
    // The socket is asserted absent up front, so this case shows the uninstall completes without
    // relay files to remove.
    ASSERT_FALSE(fs::exists(bac.socket()));

    ASSERT_TRUE(desinstaller(*a11y, fenetre.pid(), t));
    EXPECT_EQ(fenetre.attendre(20s), 0) << fenetre.journal();

    EXPECT_FALSE(fs::exists(telecharge()));
    // A copy outside /Applications ends up in the home trash, both its files and its info entry.
    EXPECT_TRUE(fs::exists(bac.home() + "/.local/share/Trash/files/Orvane Agent.app/Contents/Info.plist"));
    EXPECT_TRUE(fs::exists(bac.home() + "/.local/share/Trash/info/Orvane Agent.app.trashinfo"));
}

}  // namespace
