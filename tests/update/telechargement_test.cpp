// The download against a real HTTPS server on loopback: statuses, redirects,
// the size cap, and the private folder of each run.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <memory>
#include <sstream>
#include <string>

#include "app/commun.h"
#include "tests/update/espace.h"
#include "tests/update/impression.h"
#include "tests/update/serveur.h"
#include "tests/update/traces.h"
#include "platform/arbre.h"
#include "update/constantes.h"
#include "update/possession.h"
#include "update/telechargement.h"

namespace {

using MiseAJour::Echec;

const std::string site(Commun::siteHost);
const std::string limite = std::to_string(MiseAJour::tailleMax);
const std::string auDela = std::to_string(MiseAJour::tailleMax + 1);
// Far more than the cap, with no length announced: only reading tells the size.
const std::string flotSansFin = std::to_string(MiseAJour::tailleMax * 8);

// TMPDIR/orvane-agent-maj-<upper-case UUID>/Orvane-Agent.dmg
bool formeDuDossier(const std::string& dmg) {
    const std::string debut = Espace::temporaire() + "/orvane-agent-maj-";
    const std::string fin = "/Orvane-Agent.dmg";
    constexpr std::size_t longueurUuid = 36;
    if (dmg.size() != debut.size() + longueurUuid + fin.size() || dmg.rfind(debut, 0) != 0 ||
        dmg.compare(dmg.size() - fin.size(), fin.size(), fin) != 0)
        return false;
    const std::string uuid = dmg.substr(debut.size(), longueurUuid);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        bool tiret = i == 8 || i == 13 || i == 18 || i == 23;
        char c = uuid[i];
        if (tiret ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// The log line of a /flot answer: the bytes it sent and how it ended.
bool ligneFlot(const std::string& journal, long long& envoyes, std::string& fin) {
    std::istringstream lignes(journal);
    for (std::string ligne; std::getline(lignes, ligne);) {
        std::istringstream mots(ligne);
        std::string chemin;
        if (mots >> chemin >> envoyes >> fin && chemin.rfind("/flot/", 0) == 0) return true;
    }
    return false;
}

class Telechargement : public ::testing::Test {
protected:
    void SetUp() override {
        ESPACE_REQUIS();
        Espace::nettoyer();
        racine_ = Espace::nouveauDossier("www");
        serveur_ = std::make_unique<ServeurHttps>(racine_);
        ASSERT_TRUE(serveur_->pret());
    }

    MiseAJour::Telechargement telecharger(const std::string& adresse) {
        auto promesse = std::make_shared<std::promise<MiseAJour::Telechargement>>();
        auto resultat = promesse->get_future();
        MiseAJour::telecharger(adresse, [promesse](MiseAJour::Telechargement r) { promesse->set_value(std::move(r)); });
        return resultat.get();
    }

    std::vector<std::string> dossiers() {
        return Traces::entrees(Espace::temporaire(), std::string(MiseAJour::prefixeDossier));
    }

    std::string racine_;
    std::unique_ptr<ServeurHttps> serveur_;
};

struct Cas {
    const char* nom;
    std::string chemin;
    std::int64_t taille;  // of the file, when the download succeeds
    Echec echec;          // otherwise; reseau texts are the library's, only their presence is checked
    bool reussite;
};

void PrintTo(const Cas& c, std::ostream* os) { *os << c.nom; }

Cas reussi(const char* nom, std::string chemin, std::int64_t taille) { return {nom, std::move(chemin), taille, {}, true}; }
Cas echoue(const char* nom, std::string chemin, Echec e) { return {nom, std::move(chemin), 0, std::move(e), false}; }

class Reponses : public Telechargement, public ::testing::WithParamInterface<Cas> {};

TEST_P(Reponses, IssueEtDossier) {
    const Cas& c = GetParam();
    auto r = telecharger(ServeurHttps::adresse(c.chemin));
    if (c.reussite) {
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << MiseAJour::decrire(std::get<Echec>(r));
        const std::string& dmg = std::get<std::string>(r);
        struct stat st;
        ASSERT_EQ(::stat(dmg.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, c.taille);
        EXPECT_EQ(dossiers().size(), 1u);
        supprimerArbre(dmg.substr(0, dmg.rfind('/')));
    } else {
        ASSERT_TRUE(std::holds_alternative<Echec>(r)) << std::get<std::string>(r);
        const Echec& e = std::get<Echec>(r);
        if (c.echec.cas == Echec::Cas::reseau) {
            EXPECT_EQ(e.cas, Echec::Cas::reseau) << MiseAJour::decrire(e);
            EXPECT_NE(e.texte, "");
        } else {
            EXPECT_EQ(e, c.echec) << MiseAJour::decrire(e);
        }
        EXPECT_EQ(dossiers(), std::vector<std::string>{});
    }
    EXPECT_EQ(Traces::entrees(Espace::temporaire()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Telechargement, Reponses,
    ::testing::Values(
        reussi("ExactementLaLimite", "/zeros/" + limite, MiseAJour::tailleMax),
        reussi("ExactementLaLimiteSansLongueur", "/flot/" + limite, MiseAJour::tailleMax),
        echoue("UnOctetDeTrop", "/zeros/" + auDela, Echec::contenu()),
        echoue("UnOctetDeTropSansLongueur", "/flot/" + auDela, Echec::contenu()),
        echoue("Vide", "/zeros/0", Echec::contenu()),
        echoue("Introuvable", "/statut/404", Echec::serveur(404)),
        echoue("ErreurDuServeur", "/statut/500", Echec::serveur(500)),
        reussi("RedirigeVersWww", "/redirige?vers=https://www." + site + "/zeros/1000", 1000),
        reussi("RedirigeRelatif", "/redirige?vers=/zeros/10", 10),
        echoue("RedirigeVersHttp", "/redirige?vers=http://" + site + "/zeros/1000", Echec::serveur(302)),
        echoue("RedirigeVersUnAutreHote", "/redirige?vers=https://autre.example/zeros/1000", Echec::serveur(302)),
        echoue("RedirigeVersUnSousDomaine", "/redirige?vers=https://cdn." + site + "/zeros/1000",
               Echec::serveur(302)),
        echoue("RedirigeVersUnAutrePort", "/redirige?vers=https://" + site + ":8443/zeros/1000", Echec::serveur(302)),
        echoue("RedirigeAvecUnUtilisateur", "/redirige?vers=https://u@" + site + "/zeros/1000", Echec::serveur(302)),
        echoue("RedirectionsSansFin", "/boucle", Echec::reseau(""))),
    [](const auto& cas) { return std::string(cas.param.nom); });

// The cap stops the transfer itself: the disk never holds more than the cap,
// and a server that never stops sending cannot keep the run going.
TEST_F(Telechargement, LaLimiteArreteLeTransfert) {
    auto r = telecharger(ServeurHttps::adresse("/flot/" + flotSansFin));
    ASSERT_TRUE(std::holds_alternative<Echec>(r));
    EXPECT_EQ(std::get<Echec>(r), Echec::contenu());
    EXPECT_EQ(dossiers(), std::vector<std::string>{});
    // The server notices the client has gone once its socket buffers fill.
    long long envoyes = 0;
    std::string fin, journal;
    for (int i = 0; i < 100 && !ligneFlot(journal, envoyes, fin); ++i) {
        ::usleep(100 * 1000);
        journal = serveur_->journal();
    }
    ASSERT_TRUE(ligneFlot(journal, envoyes, fin)) << journal;
    EXPECT_EQ(fin, "interrupted");
    EXPECT_LT(envoyes, 2 * MiseAJour::tailleMax);
}

// Refused at once, in place, and nothing is contacted.
TEST_F(Telechargement, AdresseRefuseeSansContact) {
    const std::string adresse = "http://" + site + "/zeros/10";
    bool appele = false;
    MiseAJour::telecharger(adresse, [&](MiseAJour::Telechargement r) {
        appele = true;
        ASSERT_TRUE(std::holds_alternative<Echec>(r));
        EXPECT_EQ(std::get<Echec>(r), Echec::reseau(adresse));
    });
    EXPECT_TRUE(appele);
    EXPECT_EQ(serveur_->journal(), "");
    EXPECT_EQ(Traces::entrees(Espace::temporaire()), std::vector<std::string>{});
}

TEST_F(Telechargement, ChaqueTelechargementASonDossier) {
    auto a = telecharger(ServeurHttps::adresse("/zeros/10"));
    auto b = telecharger(ServeurHttps::adresse("/zeros/10"));
    ASSERT_TRUE(std::holds_alternative<std::string>(a) && std::holds_alternative<std::string>(b));
    EXPECT_TRUE(formeDuDossier(std::get<std::string>(a))) << std::get<std::string>(a);
    EXPECT_TRUE(formeDuDossier(std::get<std::string>(b))) << std::get<std::string>(b);
    EXPECT_NE(std::get<std::string>(a), std::get<std::string>(b));
    EXPECT_EQ(dossiers().size(), 2u);
    for (const auto& r : {a, b}) {
        const std::string& dmg = std::get<std::string>(r);
        supprimerArbre(dmg.substr(0, dmg.rfind('/')));
    }
}

// A clean-up that runs while downloads begin (a run's own starts with it,
// another window's may come at any time) never takes a run's new folder away
// from it: each download still succeeds.
TEST_F(Telechargement, UnNettoyageConcurrentNeLEmportePas) {
    std::atomic<bool> fin{false};
    std::atomic<int> passages{0};
    std::thread nettoyage([&] {
        while (!fin.load()) {
            MiseAJour::nettoyerRestes("");
            ++passages;
        }
    });
    std::vector<std::string> faits;
    for (int i = 0; i < 100; ++i) {
        auto r = telecharger(ServeurHttps::adresse("/zeros/10"));
        if (auto* e = std::get_if<Echec>(&r)) {
            ADD_FAILURE() << "download " << i << ": " << MiseAJour::decrire(*e);
            continue;
        }
        const std::string& dmg = std::get<std::string>(r);
        faits.push_back(dmg.substr(0, dmg.rfind('/')));
    }
    fin = true;
    nettoyage.join();
    EXPECT_GT(passages.load(), 100);
    // Held by this process all along: the clean-up left every one in place.
    EXPECT_EQ(dossiers().size(), faits.size());
    for (const auto& d : faits) MiseAJour::supprimerPossede(d);
    EXPECT_EQ(dossiers(), std::vector<std::string>{});
}

// Where the update comes from is fixed by the build: a proxy named by the
// environment (here one where nothing listens) is not used.
TEST_F(Telechargement, LEnvironnementNeDetournePas) {
    const char* variables[] = {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
    for (const char* v : variables) ::setenv(v, "http://127.0.0.1:9", 1);
    auto r = telecharger(ServeurHttps::adresse("/zeros/10"));
    for (const char* v : variables) ::unsetenv(v);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << MiseAJour::decrire(std::get<Echec>(r));
    const std::string& dmg = std::get<std::string>(r);
    supprimerArbre(dmg.substr(0, dmg.rfind('/')));
}

TEST_F(Telechargement, ServeurAbsent) {
    serveur_.reset();
    auto r = telecharger(ServeurHttps::adresse("/zeros/10"));
    ASSERT_TRUE(std::holds_alternative<Echec>(r));
    EXPECT_EQ(std::get<Echec>(r).cas, Echec::Cas::reseau);
    EXPECT_NE(std::get<Echec>(r).texte, "");
    EXPECT_EQ(dossiers(), std::vector<std::string>{});
}

}  // namespace
