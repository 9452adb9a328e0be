// An update from end to end: the real window, the launch service and its
// relay, and a signed image on a loopback HTTPS server standing in for the
// site, all inside the test's private world (network, mounts, processes).

#include "tests/ui/banc_fenetre.h"
#include "tests/update/espace.h"
#include "tests/update/fabrique.h"
#include "tests/update/serveur.h"
#include "tests/update/traces.h"
#include "ui/formatage.h"

#include <sys/stat.h>

namespace {

using namespace essai;

constexpr const char* nouvelle = "9.9";

class MajFenetre : public BancFenetre {
protected:
    void SetUp() override {
        ESPACE_REQUIS();
        demarrer();
        if (IsSkipped()) return;
        www_ = Espace::nouveauDossier("www");
        ASSERT_EQ(::mkdir((www_ + "/agent").c_str(), 0755), 0);
        ASSERT_EQ(Fabrique::publier(nouvelle, www_ + "/agent/Orvane-Agent.dmg"), "");
        serveur_ = std::make_unique<ServeurHttps>(www_);
        ASSERT_TRUE(serveur_->pret()) << serveur_->journal();
    }

    std::string www_;
    std::unique_ptr<ServeurHttps> serveur_;
};

// Run as a user without root: the image tool then extracts the image into
// folders without write permission, and the installation must still move
// its staged copy into place.
TEST_F(MajFenetre, LAdresseMeneALaNouvelleVersionRelancee) {
    session->installer(installe);
    // A temporary folder of the test's own, to see what the update leaves there.
    Processus fenetre = session->lancerFenetre(installe, {"TMPDIR=" + Espace::temporaire()});
    ASSERT_TRUE(attendreEtat(fenetre.pid(), textes().actif).etiquette(textes().actif)) << journalSuperviseur();

    Processus second = session->lancer({installe + "/Contents/MacOS/Orvane Agent",
                                        "orvane-agent://mettre-a-jour?version=" + std::string(nouvelle)});
    EXPECT_EQ(second.attendre(20s), 0) << second.journal();
    const std::string offre = formater(textes().majDemandee, {nouvelle, versionConstruite()});
    ASSERT_TRUE(attendreEtat(fenetre.pid(), offre).etiquette(offre));

    // Return presses the offered update: download, checks, installation;
    // the old relay gives way to the new one, and the window to a relaunched
    // copy that says the update was made. Pressed twice in one burst: the
    // second press comes before the run has reported its first step, and
    // must not start a second run.
    const unsigned long id = fenetreDe(ecran, fenetre.pid());
    ASSERT_NE(id, 0u);
    ASSERT_EQ(shell("DISPLAY=" + ecran.display() + " xdotool windowfocus --sync " + std::to_string(id) +
                    " key --delay 0 Return Return >/dev/null 2>&1"),
              0);
    EXPECT_EQ(fenetre.attendre(60s), 0) << fenetre.journal() << serveur_->journal();
    const std::string requetes = serveur_->journal();
    const auto premiere = requetes.find("GET /agent/Orvane-Agent.dmg");
    EXPECT_NE(premiere, std::string::npos) << requetes;
    EXPECT_EQ(requetes.find("GET /agent/Orvane-Agent.dmg", premiere + 1), std::string::npos) << requetes;
    EXPECT_TRUE(attendreQue([&] { return serviceRepond(nouvelle); })) << journalSuperviseur();

    std::vector<pid_t> fenetres;
    ASSERT_TRUE(attendreQue([&] { return !(fenetres = fenetresDe(installe)).empty(); })) << journalSuperviseur();
    const std::string faite = formater(textes().majFaite, {nouvelle});
    Vue v = attendreEtat(fenetres[0], faite);
    EXPECT_TRUE(v.etiquette(faite)) << v.decrire();
    EXPECT_TRUE(capturer(ecran, fenetres[0], image("maj-faite")));
    // Neither the download nor the attached image outlives the update, though
    // the bundle whose tool attached the image is gone by then.
    EXPECT_EQ(Traces::montagesSous(Espace::temporaire()), std::vector<std::string>{});
    EXPECT_EQ(Traces::entrees(Espace::temporaire()), std::vector<std::string>{});
}

}  // namespace
