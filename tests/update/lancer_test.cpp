// A whole run as the window drives it: location check, download from the
// site host, verification, installation, each step and the one outcome
// delivered on the main loop.

#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/paquet.h"
#include "tests/update/espace.h"
#include "tests/update/fabrique.h"
#include "tests/update/impression.h"
#include "tests/update/serveur.h"
#include "tests/update/traces.h"
#include "update/mise_a_jour.h"
#include "update/remplacement.h"

namespace {

using MiseAJour::Echec;
using MiseAJour::Etape;
using MiseAJour::Issue;

// Generous: a download, two signature checks and a copy of the real bundle.
constexpr guint attenteMaxS = 240;
// A user of its own for the writability checks, which root would always pass.
constexpr uid_t uidEssai = 43211;

// Records every callback of one run. The three flags are set with |= in each callback, so a single
// misplaced call keeps them true through the rest of the run.
struct Deroulement {
    std::vector<Etape> etapes;
    std::vector<Issue> fins;
    bool horsBoucle = false;    // a callback ran on another thread
    bool pendantLancer = false; // a callback ran inside lancer itself
    // Set when a step is reported after an outcome has already been recorded.
    bool etapeApresFin = false;
};

// Runs lancer and the default main loop until its outcome, then drains what
// is left, so a step or a second outcome arriving late is seen.
Deroulement derouler(const std::string& destination, const std::string& version) {
    Deroulement d;
    // The caller's thread; each callback compares its own thread against it to detect delivery off
    // the main loop.
    const auto fil = std::this_thread::get_id();
    GMainLoop* boucle = g_main_loop_new(nullptr, FALSE);
    // Stays true until lancer returns, so any callback invoked synchronously from inside lancer
    // sets pendantLancer.
    bool dansLancer = true;
    MiseAJour::lancer(
        destination, version,
        [&](Etape e) {
            d.horsBoucle |= std::this_thread::get_id() != fil;
            d.pendantLancer |= dansLancer;
            d.etapeApresFin |= !d.fins.empty();
            d.etapes.push_back(e);
        },
        [&](Issue i) {
            d.horsBoucle |= std::this_thread::get_id() != fil;
            d.pendantLancer |= dansLancer;
            d.fins.push_back(std::move(i));
            // Quitting at the first outcome ends the run, but any later callback is still appended
            // during the drain below, so fins can grow past one.
            g_main_loop_quit(boucle);
        });
    dansLancer = false;
    // Guard against a run that never delivers its outcome: after 240 s the loop quits anyway, fins
    // stays empty, and verifierDeroulement fails on its size instead of the test hanging.
    guint garde = g_timeout_add_seconds(attenteMaxS, [](gpointer b) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(b));
        return G_SOURCE_REMOVE;
    }, boucle);
    g_main_loop_run(boucle);
    g_source_remove(garde);
    // Runs whatever is already pending without blocking, so late steps or a second outcome are
    // recorded before the result is returned.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_loop_unref(boucle);
    return d;
}

// Each test starts with an installed bundle of version 1.0 and an HTTPS server over www_. Nothing
// is published unless the test calls publier, which is what gives ImageAbsenteDuSite its 404.
class Lancer : public ::testing::Test {
protected:
    void SetUp() override {
        ESPACE_REQUIS();
        Espace::nettoyer();
        www_ = Espace::nouveauDossier("www");
        ASSERT_EQ(::mkdir((www_ + "/agent").c_str(), 0755), 0);
        serveur_ = std::make_unique<ServeurHttps>(www_);
        ASSERT_TRUE(serveur_->pret());
        applications_ = Espace::nouveauDossier("Applications");
        destination_ = applications_ + "/" + std::string(MiseAJour::nomApp);
        Fabrique::OptionsPaquet installe;
        installe.version = "1.0";
        ASSERT_EQ(Fabrique::paquet(destination_, installe), "");
    }

    void publier(const std::string& version) {
        ASSERT_EQ(Fabrique::publier(version, www_ + "/agent/Orvane-Agent.dmg"), "");
    }

    // A correct run delivers everything on the calling thread, nothing during lancer itself, no
    // step after the outcome, and exactly one outcome.
    void verifierDeroulement(const Deroulement& d) {
        EXPECT_FALSE(d.horsBoucle);
        EXPECT_FALSE(d.pendantLancer);
        EXPECT_FALSE(d.etapeApresFin);
        EXPECT_EQ(d.fins.size(), 1u);
    }

    // No mount under the temporary folder, no entry in it, and no replacement folder beside the
    // destination.
    void rienNeReste() {
        EXPECT_EQ(Traces::montagesSous(Espace::temporaire()), std::vector<std::string>{});
        EXPECT_EQ(Traces::entrees(Espace::temporaire()), std::vector<std::string>{});
        EXPECT_EQ(Traces::entrees(applications_, std::string(MiseAJour::prefixeRemplacement)),
                  std::vector<std::string>{});
    }

    std::string www_, applications_, destination_;
    std::unique_ptr<ServeurHttps> serveur_;
};

TEST_F(Lancer, PlusRecenteInstalleeDepuisLeSite) {
    publier("9.9");
    Deroulement d = derouler(destination_, "1.0");
    verifierDeroulement(d);
    EXPECT_EQ(d.etapes, (std::vector<Etape>{Etape::telechargement, Etape::verification, Etape::installation}));
    ASSERT_FALSE(d.fins.empty());
    EXPECT_EQ(d.fins[0], Issue::installee("9.9"));
    // The destination is now the published bundle, with its own tool inside.
    EXPECT_EQ(Paquet::infoChaine(destination_, "CFBundleShortVersionString"), "9.9");
    EXPECT_EQ(::access((destination_ + "/Contents/Resources/orvane-image").c_str(), X_OK), 0);
    EXPECT_TRUE(MiseAJour::signatureValide(destination_, MiseAJour::exigenceApp(), MiseAJour::drapeauxApp));
    EXPECT_NE(serveur_->journal().find("GET /agent/Orvane-Agent.dmg"), std::string::npos);
    rienNeReste();
}

TEST_F(Lancer, MemeVersionAJourSansToucherALaDestination) {
    publier("9.9");
    // The installed version given as 9.9.0 against the published 9.9 ends as aJour. The run
    // downloads and verifies but never installs, and version.txt still reads 1.0.
    Deroulement d = derouler(destination_, "9.9.0");
    verifierDeroulement(d);
    EXPECT_EQ(d.etapes, (std::vector<Etape>{Etape::telechargement, Etape::verification}));
    ASSERT_FALSE(d.fins.empty());
    EXPECT_EQ(d.fins[0], Issue::aJour("9.9"));
    EXPECT_EQ(Fabrique::lire(destination_ + "/Contents/Resources/version.txt"), "1.0");
    rienNeReste();
}

// With no image published, the server answers 404. The run stops after its download step with that
// status as the failure.
TEST_F(Lancer, ImageAbsenteDuSite) {
    Deroulement d = derouler(destination_, "1.0");
    verifierDeroulement(d);
    EXPECT_EQ(d.etapes, std::vector<Etape>{Etape::telechargement});
    ASSERT_FALSE(d.fins.empty());
    EXPECT_EQ(d.fins[0], Issue::echec(Echec::serveur(404)));
    rienNeReste();
}

// A bundle under an AppTranslocation folder is refused before any step. The empty server log shows
// nothing was requested.
TEST_F(Lancer, CopieTransloqueeNiTelechargementNiEtape) {
    const std::string transloque = Espace::nouveauDossier("var") + "/AppTranslocation";
    ASSERT_EQ(::mkdir(transloque.c_str(), 0755), 0);
    ASSERT_EQ(Fabrique::paquet(transloque + "/Orvane Agent.app", {}), "");
    Deroulement d = derouler(transloque + "/Orvane Agent.app", "1.0");
    verifierDeroulement(d);
    EXPECT_EQ(d.etapes, std::vector<Etape>{});
    ASSERT_FALSE(d.fins.empty());
    EXPECT_EQ(d.fins[0], Issue::echec(Echec::emplacement()));
    EXPECT_EQ(serveur_->journal(), "");
}

// ---- writability, as a user that root's privileges do not hide ------------

// Runs f as the test user in a child process; its answer is the exit status.
int commeUtilisateur(const std::function<int()>& f) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // Groups are dropped before the uid, because after setuid the child no longer has the
        // privilege to change them. A failed drop exits with 99, which no test expects as an
        // answer.
        if (::setgroups(0, nullptr) != 0 || ::setgid(uidEssai) != 0 || ::setuid(uidEssai) != 0) ::_exit(99);
        ::_exit(f());
    }
    int etat = 0;
    ::waitpid(pid, &etat, 0);
    // Only the low 8 bits of f's result survive as the exit status. A child ended by a signal
    // gives -1.
    return WIFEXITED(etat) ? WEXITSTATUS(etat) : -1;
}

struct CasEmplacement {
    const char* nom;
    bool parentAUtilisateur;
    bool paquetAUtilisateur;
    bool viaLien;  // the destination given is a link to the bundle, from a writable folder
    bool modifiable;
};

void PrintTo(const CasEmplacement& c, std::ostream* os) { *os << c.nom; }

class Emplacement : public Lancer, public ::testing::WithParamInterface<CasEmplacement> {};

TEST_P(Emplacement, ParentEtPaquetInscriptiblesParLUtilisateur) {
    const CasEmplacement& c = GetParam();
    const std::string parent = Espace::nouveauDossier("Apps");
    const std::string app = parent + "/Orvane Agent.app";
    ASSERT_EQ(Fabrique::paquet(app, {}), "");
    // Ownership passes to the test user only where the case says so. Otherwise the folder or
    // bundle keeps the owner it was created with.
    if (c.parentAUtilisateur) {
        ASSERT_EQ(::chown(parent.c_str(), uidEssai, uidEssai), 0);
    }
    if (c.paquetAUtilisateur) {
        ASSERT_EQ(::chown(app.c_str(), uidEssai, uidEssai), 0);
    }
    std::string donne = app;
    // The link sits in a folder the user owns. LienVersUnParentNonInscriptible expects false, so
    // the answer follows where the link points, not where the link lives.
    if (c.viaLien) {
        const std::string liens = Espace::nouveauDossier("liens");
        ASSERT_EQ(::chown(liens.c_str(), uidEssai, uidEssai), 0);
        donne = liens + "/Orvane Agent.app";
        ASSERT_EQ(::symlink(app.c_str(), donne.c_str()), 0);
    }
    // The check's answer comes back as exit status 1 or 0 from the child running as the test user.
    EXPECT_EQ(commeUtilisateur([&] { return MiseAJour::emplacementModifiable(donne) ? 1 : 0; }), c.modifiable ? 1 : 0);
}

// Only the cases where both the parent and the bundle belong to the user, directly or through the
// link, expect a modifiable location.
INSTANTIATE_TEST_SUITE_P(Lancer, Emplacement,
                         ::testing::Values(CasEmplacement{"ToutAUtilisateur", true, true, false, true},
                                           CasEmplacement{"ParentNonInscriptible", false, true, false, false},
                                           CasEmplacement{"PaquetNonInscriptible", true, false, false, false},
                                           CasEmplacement{"LienVersUnParentNonInscriptible", false, true, true, false},
                                           CasEmplacement{"LienVersUnEmplacementInscriptible", true, true, true, true}),
                         [](const auto& cas) { return std::string(cas.param.nom); });

// The whole run as that user: refused before any step, nothing downloaded.
TEST_F(Lancer, ParentNonInscriptibleNiTelechargementNiEtape) {
    // Only the bundle becomes the user's. Applications, its parent, stays unwritable to them, so
    // the run must refuse with emplacement.
    ASSERT_EQ(::chown(destination_.c_str(), uidEssai, uidEssai), 0);
    // The whole run happens inside the child. Exit 0 means no step, a single emplacement failure,
    // and callbacks only on the loop after lancer returned.
    int r = commeUtilisateur([&] {
        Deroulement d = derouler(destination_, "1.0");
        bool ok = d.etapes.empty() && d.fins.size() == 1 && d.fins[0] == Issue::echec(Echec::emplacement()) &&
                  !d.horsBoucle && !d.pendantLancer;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(r, 0);
    // The server is in this process and logs every request, including any made by the child, so an
    // empty log shows no download was attempted.
    EXPECT_EQ(serveur_->journal(), "");
}

}  // namespace
