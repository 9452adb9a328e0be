// Quitting the window while an update downloads from a site that has
// stalled: with the OK button, the title bar's close button or SIGTERM, the
// window ends at once with status 0, says in its log what it abandoned, and
// leaves neither the download nor anything else behind.

#include "platform/paquet.h"
#include "tests/ui/banc_fenetre.h"
#include "tests/update/espace.h"
#include "tests/update/fabrique.h"
#include "tests/update/serveur.h"
#include "tests/update/traces.h"
#include "ui/formatage.h"
#include "update/possession.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace {

using namespace essai;

constexpr const char* nouvelle = "9.9";

enum class Fin { ok, fermeture, sigterm };

struct Maniere {
    const char* nom;
    Fin fin;
};

class QuitterMaj : public BancFenetre, public ::testing::WithParamInterface<Maniere> {
protected:
    void SetUp() override {
        ESPACE_REQUIS();
        demarrer();
        if (IsSkipped()) return;
        Espace::nettoyer();
        www_ = Espace::nouveauDossier("www");
        ASSERT_EQ(::mkdir((www_ + "/agent").c_str(), 0755), 0);
        ASSERT_EQ(Fabrique::publier(nouvelle, www_ + "/agent/Orvane-Agent.dmg"), "");
        // The site sends the first bytes, then nothing more.
        std::ofstream(www_ + "/agent/Orvane-Agent.dmg.muet") << "";
        serveur_ = std::make_unique<ServeurHttps>(www_);
        ASSERT_TRUE(serveur_->pret()) << serveur_->journal();
    }

    std::string www_;
    std::unique_ptr<ServeurHttps> serveur_;
};

TEST_P(QuitterMaj, PendantLeTelechargement) {
    session->installer(installe);
    Processus fenetre = session->lancerFenetre(installe, {"TMPDIR=" + Espace::temporaire()});
    ASSERT_TRUE(attendreEtat(fenetre.pid(), textes().actif).etiquette(textes().actif)) << journalSuperviseur();
    Processus demande = session->lancer({installe + "/Contents/MacOS/Orvane Agent",
                                         "orvane-agent://mettre-a-jour?version=" + std::string(nouvelle)});
    EXPECT_EQ(demande.attendre(20s), 0) << demande.journal();
    const std::string offre = formater(textes().majDemandee, {nouvelle, versionConstruite()});
    ASSERT_TRUE(attendreEtat(fenetre.pid(), offre).etiquette(offre));
    ASSERT_TRUE(taper(ecran, fenetre.pid(), "Return"));
    ASSERT_TRUE(attendreEtat(fenetre.pid(), textes().majTelechargement).etiquette(textes().majTelechargement));
    // The transfer is under way: the first bytes are on disk.
    ASSERT_TRUE(attendreQue([] {
        for (const auto& dossier : Traces::entrees(Espace::temporaire(), "orvane-agent-maj-")) {
            struct stat st;
            const std::string image = Espace::temporaire() + "/" + dossier + "/Orvane-Agent.dmg";
            if (::stat(image.c_str(), &st) == 0 && st.st_size > 0) return true;
        }
        return false;
    })) << serveur_->journal();

    const auto debut = std::chrono::steady_clock::now();
    switch (GetParam().fin) {
        case Fin::ok: ASSERT_TRUE(a11y->presser(fenetre.pid(), textes().boutonOK)); break;
        case Fin::fermeture: ASSERT_TRUE(demanderFermeture(ecran, fenetre.pid())); break;
        case Fin::sigterm: ASSERT_EQ(::kill(fenetre.pid(), SIGTERM), 0); break;
    }
    EXPECT_EQ(fenetre.attendre(10s), 0) << fenetre.journal();
    std::printf("[ figure   ] quit (%s) during a download: the window ended after %lld ms\n", GetParam().nom,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - debut)
                                           .count()));
    EXPECT_NE(fenetre.journal().find("update abandoned during the download; the installed version is unchanged"),
              std::string::npos)
        << fenetre.journal();
    EXPECT_EQ(Traces::entrees(Espace::temporaire()), std::vector<std::string>{});
    EXPECT_EQ(Traces::entrees(session->vu("/Applications"), ".orvane-agent-remplacement-"), std::vector<std::string>{});
    EXPECT_EQ(Paquet::infoChaine(session->vu(installe), "CFBundleShortVersionString"), versionConstruite());
}

INSTANTIATE_TEST_SUITE_P(Manieres, QuitterMaj,
                         ::testing::Values(Maniere{"ok", Fin::ok}, Maniere{"fermeture", Fin::fermeture},
                                           Maniere{"sigterm", Fin::sigterm}),
                         [](const auto& cas) { return std::string(cas.param.nom); });

}  // namespace

namespace {

using namespace essai;

class RestesAuDemarrage : public BancFenetre {
protected:
    void SetUp() override {
        ESPACE_REQUIS();
        demarrer();
        if (IsSkipped()) return;
        Espace::nettoyer();
    }
};

// What a killed update of the same user left in the temporary folder goes
// when the window starts; a download that another live process still holds
// stays.
TEST_F(RestesAuDemarrage, LaFenetreRetireCeQuUnRunMortALaisse) {
    const std::string tmp = Espace::temporaire();
    const std::string mort = tmp + "/orvane-agent-maj-MORT";
    const std::string vivant = tmp + "/orvane-agent-maj-VIVANT";
    for (const std::string& d : {mort, vivant}) {
        ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
        std::ofstream(d + "/Orvane-Agent.dmg") << "partial";
        ASSERT_EQ(::chown(d.c_str(), bac.uid(), bac.uid()), 0);
        ASSERT_EQ(::chown((d + "/Orvane-Agent.dmg").c_str(), bac.uid(), bac.uid()), 0);
    }
    // This test process stands for the live run that holds its folder.
    ASSERT_TRUE(MiseAJour::posseder(vivant));

    session->installer(installe);
    Processus fenetre = session->lancerFenetre(installe, {"TMPDIR=" + tmp});
    ASSERT_TRUE(attendreEtat(fenetre.pid(), textes().actif).etiquette(textes().actif)) << journalSuperviseur();
    EXPECT_TRUE(attendreQue([&] { return ::access(mort.c_str(), F_OK) != 0; })) << fenetre.journal();
    EXPECT_EQ(Traces::entrees(tmp), std::vector<std::string>{"orvane-agent-maj-VIVANT"});
    MiseAJour::supprimerPossede(vivant);
}

}  // namespace
