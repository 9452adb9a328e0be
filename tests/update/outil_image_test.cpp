// The image tool of the bundle, run as the installer runs it: each of its
// three ways of attaching, what it prints, what it refuses to detach.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "platform/plist.h"
#include "tests/update/espace.h"
#include "tests/update/fabrique.h"
#include "tests/update/traces.h"
#include "update/constantes.h"
#include "update/image.h"

namespace {

// Hides a device behind /dev/null for as long as it lives, in this test's
// namespace only: the tool finds it but cannot use it.
class Cache {
public:
    // Nothing to hide when the device is null.
    explicit Cache(const char* peripherique) : chemin_(peripherique) {
        monte_ = chemin_ && ::mount("/dev/null", chemin_, nullptr, MS_BIND, nullptr) == 0;
    }
    ~Cache() {
        if (monte_) ::umount2(chemin_, MNT_DETACH);
    }
    bool actif() const { return !chemin_ || monte_; }

private:
    const char* chemin_;
    bool monte_;
};

struct Attache {
    int statut = -1;
    std::string point, methode, sortie;
};

std::string valeur(plist_t dict, const char* cle) {
    return Proprietes::texte(dict ? plist_dict_get_item(dict, cle) : nullptr).value_or("");
}

Attache attacher(const std::string& image) {
    Attache a;
    a.statut = Fabrique::executer({*MiseAJour::cheminOutilImage(), "attach", "-nobrowse", "-readonly", "-noautoopen",
                                   "-mountrandom", Espace::temporaire(), "-plist", image},
                                  a.sortie);
    a.point = MiseAJour::pointDeMontage(a.sortie).value_or("");
    Proprietes::Plist garde = Proprietes::analyser(a.sortie);
    plist_t racine = garde.get();
    plist_t entites = racine ? plist_dict_get_item(racine, "system-entities") : nullptr;
    if (entites && plist_array_get_size(entites) > 0) a.methode = valeur(plist_array_get_item(entites, 0), "attach-method");
    return a;
}

int detacher(const std::string& point, std::vector<std::string> options = {"-quiet"}) {
    std::vector<std::string> argv = {*MiseAJour::cheminOutilImage(), "detach", point};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string sortie;
    return Fabrique::executer(argv, sortie);
}

std::string typeMonte(const std::string& point) {
    std::ifstream table("/proc/self/mountinfo");
    std::string type;
    for (std::string ligne; std::getline(table, ligne);) {
        std::istringstream champs(ligne);
        std::vector<std::string> mots;
        for (std::string m; champs >> m;) mots.push_back(m);
        if (mots.size() > 4 && mots[4] == point)
            for (std::size_t i = 5; i + 1 < mots.size(); ++i)
                if (mots[i] == "-") type = mots[i + 1];
    }
    return type;
}

class OutilImage : public ::testing::Test {
protected:
    void SetUp() override {
        ESPACE_REQUIS();
        Espace::nettoyer();
        ASSERT_TRUE(MiseAJour::cheminOutilImage());
        ASSERT_EQ(::access(MiseAJour::cheminOutilImage()->c_str(), X_OK), 0) << *MiseAJour::cheminOutilImage();
        dossier_ = Espace::nouveauDossier("outil");
        image_ = dossier_ + "/a.dmg";
        ASSERT_EQ(Fabrique::image(image_, {}), "");
    }
    void TearDown() override {
        if (Espace::absence()) return;
        // Whatever a test attached must be gone, mount and folder alike.
        EXPECT_EQ(Traces::montagesSous(Espace::temporaire()), std::vector<std::string>{});
        EXPECT_EQ(Traces::entrees(Espace::temporaire()), std::vector<std::string>{});
    }
    std::string dossier_, image_;
};

struct Methode {
    const char* nom;
    bool sansFuse;
    bool sansBoucle;
    const char* typeMonte;  // empty: a plain folder, no mount
};

void PrintTo(const Methode& m, std::ostream* os) { *os << m.nom; }

class MethodeAttache : public OutilImage, public ::testing::WithParamInterface<Methode> {};

TEST_P(MethodeAttache, LectureSeuleAuHasardPuisDetachementForceSiOccupe) {
    const Methode& m = GetParam();
    Cache fuse(m.sansFuse ? "/dev/fuse" : nullptr);
    Cache boucle(m.sansBoucle ? "/dev/loop-control" : nullptr);
    ASSERT_TRUE(fuse.actif() && boucle.actif());

    Attache a = attacher(image_);
    ASSERT_EQ(a.statut, 0) << a.sortie;
    EXPECT_EQ(a.methode, m.nom);
    ASSERT_EQ(a.point.rfind(Espace::temporaire() + "/orvane-image-", 0), 0u) << a.point;
    EXPECT_EQ(typeMonte(a.point), m.typeMonte);
    const std::string app = a.point + "/" + std::string(MiseAJour::nomApp);
    EXPECT_EQ(Fabrique::lire(app + "/Contents/Resources/version.txt"), "1.3");

    struct stat st;
    if (*m.typeMonte) {
        Fd essai(::open((a.point + "/nouveau").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        EXPECT_FALSE(essai);
        EXPECT_EQ(errno, EROFS);
    } else {
        // Root ignores permissions; what the extraction promises is that no write bit is left.
        for (const std::string& p : {a.point, app, app + "/Contents", app + "/Contents/Resources/version.txt"}) {
            ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
            EXPECT_EQ(st.st_mode & 0222, 0u) << p;
        }
    }

    // A file held open: a plain detach of a mount is refused, and the
    // updater's detach follows it with a forced one.
    Fd occupe(::open((app + "/Contents/Info.plist").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(occupe);
    if (*m.typeMonte) {
        EXPECT_NE(detacher(a.point), 0);
        EXPECT_EQ(typeMonte(a.point), m.typeMonte);
    }
    MiseAJour::demonter({a.point, Fd(::open(MiseAJour::cheminOutilImage()->c_str(), O_RDONLY | O_CLOEXEC))});
    EXPECT_EQ(typeMonte(a.point), "");
    EXPECT_NE(::lstat(a.point.c_str(), &st), 0) << a.point << " still exists";
}

INSTANTIATE_TEST_SUITE_P(Methodes, MethodeAttache,
                         ::testing::Values(Methode{"fuse", false, false, "fuse.squashfuse"},
                                           Methode{"loop", true, false, "squashfs"},
                                           Methode{"extraction", true, true, ""}),
                         [](const auto& cas) { return std::string(cas.param.nom); });

// The daemon of a FUSE mount killed under it (as the end of a session kills
// every process of its user): the mount answers ENOTCONN to everything, and
// must still be detachable, or the next update could never clear it.
TEST_F(OutilImage, MontageFuseDontLeDemonEstMort) {
    Attache a = attacher(image_);
    ASSERT_EQ(a.statut, 0) << a.sortie;
    if (a.methode != "fuse") GTEST_SKIP() << "no FUSE here: attached by " << a.methode;
    pid_t demon = -1;
    for (const auto& entree : std::filesystem::directory_iterator("/proc")) {
        std::ifstream ligne(entree.path() / "cmdline");
        std::string commande((std::istreambuf_iterator<char>(ligne)), {});
        if (commande.rfind("/usr/bin/squashfuse", 0) == 0 && commande.find(a.point) != std::string::npos)
            demon = std::atoi(entree.path().filename().c_str());
    }
    ASSERT_GT(demon, 0);
    ASSERT_EQ(::kill(demon, SIGKILL), 0);
    struct stat st;
    bool mort = false;
    for (int i = 0; i < 500 && !mort; ++i) {
        mort = ::lstat(a.point.c_str(), &st) != 0 && errno == ENOTCONN;
        if (!mort) ::usleep(10000);
    }
    ASSERT_TRUE(mort);
    EXPECT_EQ(detacher(a.point), 0);
    EXPECT_EQ(typeMonte(a.point), "");
    EXPECT_NE(::lstat(a.point.c_str(), &st), 0) << a.point << " still exists";
}

TEST_F(OutilImage, UnFichierQuiNEstPasUneImageNeLaisseRien) {
    const std::string faux = dossier_ + "/faux.dmg";
    Fabrique::OptionsImage o;
    o.squashfs = false;
    ASSERT_EQ(Fabrique::image(faux, o), "");
    Attache a = attacher(faux);
    EXPECT_NE(a.statut, 0);
    EXPECT_EQ(a.point, "");
}

// The tool runs as root: a detach of anything it did not attach would
// unmount or delete someone else's data.
TEST_F(OutilImage, NeDetacheQueCeQuIlAAttache) {
    const std::string simple = Espace::temporaire() + "/orvane-image-simple";
    ASSERT_EQ(::mkdir(simple.c_str(), 0755), 0);
    ASSERT_EQ(::close(::open((simple + "/precieux").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)), 0);
    EXPECT_NE(detacher(simple, {"-quiet", "-force"}), 0);

    // A mark beside it, but naming another folder.
    const std::string marque = Espace::temporaire() + "/.orvane-image-simple";
    {
        std::ofstream f(marque);
        f << "1:2\n";
    }
    EXPECT_NE(detacher(simple, {"-quiet", "-force"}), 0);
    EXPECT_EQ(::access((simple + "/precieux").c_str(), F_OK), 0);

    const std::string autre = Espace::temporaire() + "/orvane-image-tmpfs";
    ASSERT_EQ(::mkdir(autre.c_str(), 0755), 0);
    ASSERT_EQ(::mount("tmpfs", autre.c_str(), "tmpfs", 0, nullptr), 0);
    EXPECT_NE(detacher(autre, {"-quiet", "-force"}), 0);
    EXPECT_EQ(typeMonte(autre), "tmpfs");

    ::umount2(autre.c_str(), 0);
    ::rmdir(autre.c_str());
    ::unlink(marque.c_str());
    ::unlink((simple + "/precieux").c_str());
    ::rmdir(simple.c_str());
}

}  // namespace
