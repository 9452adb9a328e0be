// The installer against real images: every check in its order, the outcome
// of each, and what it leaves behind (nothing but, when newer, the new bundle).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "platform/paquet.h"
#include "tests/update/espace.h"
#include "tests/update/fabrique.h"
#include "tests/update/impression.h"
#include "tests/update/traces.h"
#include "platform/arbre.h"
#include "update/constantes.h"
#include "update/image.h"
#include "update/installeur.h"
#include "update/remplacement.h"

namespace {

using MiseAJour::Echec;
using MiseAJour::Etape;
using MiseAJour::Issue;
using Fabrique::OptionsImage;
using Fabrique::Racine;

const std::string versionInstallee = "1.2";

class Installeur : public ::testing::Test {
protected:
    void SetUp() override {
        ESPACE_REQUIS();
        Espace::nettoyer();
        images_ = Espace::nouveauDossier("images");
        applications_ = Espace::nouveauDossier("Applications");
        destination_ = applications_ + "/" + std::string(MiseAJour::nomApp);
        Fabrique::OptionsPaquet installe;
        installe.version = versionInstallee;
        ASSERT_EQ(Fabrique::paquet(destination_, installe), "");
    }

    Issue installer(const OptionsImage& image, const std::string& versionCourante = versionInstallee,
                    const std::function<void(Etape)>& pendant = {}) {
        const std::string dmg = images_ + "/Orvane-Agent.dmg";
        std::string erreur = Fabrique::image(dmg, image);
        EXPECT_EQ(erreur, "");
        Traces::Temoin temoin(Espace::temporaire());
        Issue issue = MiseAJour::installer(dmg, destination_, versionCourante, [&](Etape e) {
            etapes_.push_back(e);
            if (pendant) pendant(e);
        });
        for (const auto& nom : temoin.crees()) attache_ |= nom.rfind("orvane-image-", 0) == 0;
        return issue;
    }

    // Nothing of the run may remain: no mount, no attach folder, no staging folder.
    void rienNeReste() {
        EXPECT_EQ(Traces::montagesSous(Espace::temporaire()), std::vector<std::string>{});
        EXPECT_EQ(Traces::entrees(Espace::temporaire()), std::vector<std::string>{});
        EXPECT_EQ(Traces::entrees(applications_, std::string(MiseAJour::prefixeRemplacement)),
                  std::vector<std::string>{});
    }

    std::string versionDestination() { return Fabrique::lire(destination_ + "/Contents/Resources/version.txt"); }

    std::string images_, applications_, destination_;
    std::vector<Etape> etapes_;
    bool attache_ = false;
};

struct Cas {
    const char* nom;
    OptionsImage image;
    std::string versionCourante;
    Issue attendu;
    bool attache;  // whether the image may be attached at all
};

void PrintTo(const Cas& c, std::ostream* os) { *os << c.nom; }

OptionsImage img(void (*changer)(OptionsImage&)) {
    OptionsImage o;
    changer(o);
    return o;
}

class Refus : public Installeur, public ::testing::WithParamInterface<Cas> {};

TEST_P(Refus, RienNEstInstalleEtRienNeReste) {
    const Cas& c = GetParam();
    Issue issue = installer(c.image, c.versionCourante);
    EXPECT_EQ(issue, c.attendu);
    EXPECT_EQ(etapes_, std::vector<Etape>{Etape::verification});
    EXPECT_EQ(attache_, c.attache) << (c.attache ? "never attached" : "attached before its signature was checked");
    EXPECT_EQ(versionDestination(), versionInstallee);
    EXPECT_EQ(Paquet::infoChaine(destination_, "CFBundleShortVersionString"), versionInstallee);
    rienNeReste();
}

const Cas refus[] = {
    // The image's own signature, before anything reads it as a file system.
    {"ImageNonSignee", img([](auto& o) { o.feuille = ""; }), "1.2", Issue::echec(Echec::signature()), false},
    {"ImageAutreEquipe", img([](auto& o) { o.feuille = "autre-equipe"; }), "1.2", Issue::echec(Echec::signature()),
     false},
    {"ImageSansMarqueur", img([](auto& o) { o.feuille = "sans-marqueur"; }), "1.2",
     Issue::echec(Echec::signature()), false},
    {"ImageNonNotarisee", img([](auto& o) { o.agrafe = false; }), "1.2", Issue::echec(Echec::signature()), false},
    // What the attach finds.
    {"PasUnSystemeDeFichiers", img([](auto& o) { o.squashfs = false; }), "1.2", Issue::echec(Echec::contenu()), true},
    {"SansApplication", img([](auto& o) { o.racine = Racine::absente; }), "1.2", Issue::echec(Echec::contenu()), true},
    {"FichierDuNomDeLApplication", img([](auto& o) { o.racine = Racine::fichier; }), "1.2",
     Issue::echec(Echec::contenu()), true},
    {"LienDuNomDeLApplication", img([](auto& o) { o.racine = Racine::lien; }), "1.2", Issue::echec(Echec::contenu()),
     true},
    // The application's signature, on the staged copy.
    {"AutreIdentifiantDeSignature", img([](auto& o) { o.paquet.identifiantSignature = "com.quaderlin.autre"; }),
     "1.2", Issue::echec(Echec::signature()), true},
    {"RessourceAltereeApresSignature", img([](auto& o) { o.paquet.alterer = true; }), "1.2",
     Issue::echec(Echec::signature()), true},
    {"ApplicationImbriqueeNonSignee", img([](auto& o) { o.paquet.imbriqueNonSigne = true; }), "1.2",
     Issue::echec(Echec::signature()), true},
    {"ApplicationAutreEquipe", img([](auto& o) { o.paquet.feuille = "autre-equipe"; }), "1.2",
     Issue::echec(Echec::signature()), true},
    {"ApplicationNonNotarisee", img([](auto& o) { o.paquet.agrafe = false; }), "1.2",
     Issue::echec(Echec::signature()), true},
    {"ApplicationNonSignee", img([](auto& o) { o.paquet.feuille = ""; }), "1.2", Issue::echec(Echec::signature()),
     true},
    // Its information file.
    {"AutreCFBundleIdentifier", img([](auto& o) { o.paquet.identifiantPlist = "com.quaderlin.autre"; }), "1.2",
     Issue::echec(Echec::contenu()), true},
    {"VersionBeta", img([](auto& o) { o.paquet.version = "1.3-beta"; }), "1.0", Issue::echec(Echec::contenu()),
     true},
    // Valid, but not newer: nothing to do, and not a failure.
    {"MemeVersion", img([](auto& o) { o.paquet.version = "1.2"; }), "1.2", Issue::aJour("1.2"), true},
    {"MemeVersionUnZeroDePlus", img([](auto& o) { o.paquet.version = "1.2"; }), "1.2.0", Issue::aJour("1.2"), true},
    {"MemeVersionUnZeroDeMoins", img([](auto& o) { o.paquet.version = "1.2.0"; }), "1.2", Issue::aJour("1.2.0"),
     true},
    {"PlusAncienne", img([](auto& o) { o.paquet.version = "1.1.9"; }), "1.2", Issue::aJour("1.1.9"), true},
};

INSTANTIATE_TEST_SUITE_P(Installeur, Refus, ::testing::ValuesIn(refus),
                         [](const auto& cas) { return std::string(cas.param.nom); });

TEST_F(Installeur, PlusRecenteRemplaceLaDestinationEtGardeSaForme) {
    Issue issue = installer(OptionsImage{});
    EXPECT_EQ(issue, Issue::installee("1.3"));
    EXPECT_EQ(etapes_, (std::vector<Etape>{Etape::verification, Etape::installation}));
    EXPECT_TRUE(attache_);
    EXPECT_EQ(versionDestination(), "1.3");
    EXPECT_EQ(Paquet::infoChaine(destination_, "CFBundleShortVersionString"), "1.3");
    // The copy keeps what makes the bundle work and what its signature covers.
    struct stat st;
    ASSERT_EQ(::stat((destination_ + "/Contents/MacOS/Orvane Agent").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // A read-only folder of the image comes out writable by its owner only
    // in that bit: otherwise a later update could neither move it nor remove it.
    ASSERT_EQ(::stat((destination_ + "/Contents/Resources/fixe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    char cible[64] = {};
    EXPECT_EQ(::readlink((destination_ + "/Contents/Resources/lien").c_str(), cible, sizeof cible - 1), 11);
    EXPECT_STREQ(cible, "version.txt");
    EXPECT_TRUE(MiseAJour::signatureValide(destination_, MiseAJour::exigenceApp(), MiseAJour::drapeauxApp));
    rienNeReste();
}

// A file of the image still open when the installer detaches it: the plain
// detach is refused, the forced one must follow, or the mount would stay.
TEST_F(Installeur, ImageOccupeeDetacheeDeForce) {
    Fd occupe;
    Issue issue = installer(OptionsImage{}, versionInstallee, [&](Etape e) {
        if (e != Etape::installation) return;
        auto montages = Traces::montagesSous(Espace::temporaire());
        ASSERT_EQ(montages.size(), 1u);
        occupe.reset(::open((montages[0] + "/Orvane Agent.app/Contents/Info.plist").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(occupe);
    });
    EXPECT_EQ(issue, Issue::installee("1.3"));
    ASSERT_TRUE(occupe);
    rienNeReste();
}

// Installing replaces the running bundle and deletes the old one, its image
// tool included, before the image is detached. Here the tool's folder is
// covered (in this test's private mounts) once the installation starts: the
// detach must still happen.
TEST_F(Installeur, OutilDisparuAvantLeDetachement) {
    const std::string ressources = *Paquet::principal() + "/Contents/Resources";
    bool couvert = false;
    Issue issue = installer(OptionsImage{}, versionInstallee, [&](Etape e) {
        if (e != Etape::installation) return;
        couvert = ::mount("tmpfs", ressources.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0;
    });
    ASSERT_TRUE(couvert) << std::strerror(errno);
    EXPECT_NE(::access(MiseAJour::cheminOutilImage()->c_str(), F_OK), 0);
    ::umount2(ressources.c_str(), MNT_DETACH);
    EXPECT_EQ(issue, Issue::installee("1.3"));
    rienNeReste();
}

TEST_F(Installeur, RemplacementImpossibleRendLaRaisonEtNeLaisseRien) {
    // The bundle vanished while the update ran: there is nothing to exchange with.
    supprimerArbre(destination_);
    Issue issue = installer(OptionsImage{});
    EXPECT_EQ(issue, Issue::echec(Echec::installation("No such file or directory")));
    EXPECT_EQ(etapes_, (std::vector<Etape>{Etape::verification, Etape::installation}));
    EXPECT_EQ(Traces::entrees(applications_), std::vector<std::string>{});
    rienNeReste();
}

}  // namespace
