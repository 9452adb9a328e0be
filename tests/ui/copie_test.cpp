// The file-system steps of the move, on real trees: the tree copy and
// removal that the window shares with the updater.

#include "platform/arbre.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "tests/support/bac.h"
#include "ui/copie.h"

namespace {

namespace fs = std::filesystem;

mode_t mode(const std::string& chemin) {
    struct stat st{};
    EXPECT_EQ(::lstat(chemin.c_str(), &st), 0) << chemin;
    return st.st_mode & 07777;
}

// A small bundle: an executable, a data file, a folder and a relative link.
void construirePaquet(const std::string& p) {
    fs::create_directories(p + "/Contents/MacOS");
    fs::create_directories(p + "/Contents/Resources");
    std::ofstream(p + "/Contents/MacOS/Orvane Agent") << "#!/bin/sh\n";
    ::chmod((p + "/Contents/MacOS/Orvane Agent").c_str(), 0755);
    std::ofstream(p + "/Contents/Info.plist") << "<plist/>";
    ::chmod((p + "/Contents/Info.plist").c_str(), 0640);
    ::chmod((p + "/Contents/Resources").c_str(), 0750);
    fs::create_symlink("../MacOS/Orvane Agent", p + "/Contents/Resources/lien");
}

// Runs faire as the throwaway user, whom root's bypass of permissions does
// not cover; its exit status: 0 when it returned true, 1 when false, 2 when
// the user could not be taken, -1 when the child did not exit.
int commeUtilisateurEssai(const std::function<bool()>& faire) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::setresgid(essai::uidEssai, essai::uidEssai, essai::uidEssai) != 0 ||
            ::setresuid(essai::uidEssai, essai::uidEssai, essai::uidEssai) != 0)
            ::_exit(2);
        ::_exit(faire() ? 0 : 1);
    }
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

TEST(Copie, CopieUnPaquetTelQuel) {
    essai::DossierTemporaire dossier;
    const std::string source = dossier.chemin() + "/source/Orvane Agent.app";
    const std::string cible = dossier.chemin() + "/Applications/Orvane Agent.app";
    construirePaquet(source);
    fs::create_directories(dossier.chemin() + "/Applications");

    ASSERT_EQ(copierArbre(source, cible), 0);
    EXPECT_EQ(essai::lireFichier(cible + "/Contents/MacOS/Orvane Agent"), "#!/bin/sh\n");
    EXPECT_EQ(mode(cible + "/Contents/MacOS/Orvane Agent"), 0755u);
    EXPECT_EQ(mode(cible + "/Contents/Info.plist"), 0640u);
    EXPECT_EQ(mode(cible + "/Contents/Resources"), 0750u);
    ASSERT_TRUE(fs::is_symlink(cible + "/Contents/Resources/lien"));
    EXPECT_EQ(fs::read_symlink(cible + "/Contents/Resources/lien"), "../MacOS/Orvane Agent");
    // The source is left where it was.
    EXPECT_TRUE(fs::exists(source + "/Contents/Info.plist"));

    // Modes the signature does not cover: nobody but the owner may write the
    // copy, and no set-id or sticky bit survives it.
    const std::string large = dossier.chemin() + "/large/Orvane Agent.app";
    construirePaquet(large);
    std::ofstream(large + "/Contents/Resources/partage") << "x";
    const struct {
        const char* chemin;
        mode_t source, copie;
    } modes[] = {
        {"/Contents/MacOS/Orvane Agent", 04777, 0755},
        {"/Contents/Resources/partage", 0666, 0644},
        {"/Contents/MacOS", 02777, 0755},
        {"/Contents/Resources", 01775, 0755},
    };
    for (const auto& m : modes) ASSERT_EQ(::chmod((large + m.chemin).c_str(), m.source), 0) << m.chemin;
    const std::string copieLarge = dossier.chemin() + "/Applications/Large.app";
    ASSERT_EQ(copierArbre(large, copieLarge), 0);
    for (const auto& m : modes) EXPECT_EQ(mode(copieLarge + m.chemin), m.copie) << m.chemin;

    // Into a folder that does not exist, or from nothing: the reason, not an exception.
    EXPECT_EQ(copierArbre(source, dossier.chemin() + "/absent/x/Orvane Agent.app"), ENOENT);
    EXPECT_EQ(copierArbre(dossier.chemin() + "/pas-de-source.app", dossier.chemin() + "/y.app"), ENOENT);
}

TEST(Copie, SupprimeCeQuiOccupeLaPlace) {
    essai::DossierTemporaire dossier;
    const std::string d = dossier.chemin();
    construirePaquet(d + "/ancien.app");
    std::ofstream(d + "/fichier") << "x";
    construirePaquet(d + "/cible-du-lien.app");
    fs::create_directory_symlink(d + "/cible-du-lien.app", d + "/lien.app");

    EXPECT_TRUE(supprimerArbre(d + "/absent.app"));
    EXPECT_TRUE(supprimerArbre(d + "/ancien.app"));
    EXPECT_FALSE(fs::exists(d + "/ancien.app"));
    EXPECT_TRUE(supprimerArbre(d + "/fichier"));
    EXPECT_FALSE(fs::exists(d + "/fichier"));
    // A link goes, never what it points to.
    EXPECT_TRUE(supprimerArbre(d + "/lien.app"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(d + "/lien.app")));
    EXPECT_TRUE(fs::exists(d + "/cible-du-lien.app/Contents/Info.plist"));
}

TEST(Copie, SuppressionRefusee) {
    // Root may remove anything: the removal runs as a user who owns the
    // bundle but not a folder inside it.
    essai::DossierTemporaire dossier;
    const std::string paquet = dossier.chemin() + "/Orvane Agent.app";
    construirePaquet(paquet);
    ASSERT_EQ(essai::shell("chown -R " + std::to_string(essai::uidEssai) + " '" + dossier.chemin() + "'"), 0);
    fs::create_directories(paquet + "/Contents/Verrouille");
    std::ofstream(paquet + "/Contents/Verrouille/f") << "x";

    EXPECT_EQ(commeUtilisateurEssai([&] { return supprimerArbre(paquet); }), 1);
    EXPECT_TRUE(fs::exists(paquet + "/Contents/Verrouille/f"));
}


// The whole move: what was at the target is replaced only by a whole copy,
// and stays as it was when the copy cannot be made. Nothing is left beside.
TEST(Copie, InstallerRemplaceOuLaisseTelQuel) {
    essai::DossierTemporaire dossier;
    const std::string d = dossier.chemin();
    const std::string cible = d + "/Applications/Orvane Agent.app";
    construirePaquet(d + "/source/Orvane Agent.app");
    construirePaquet(cible);
    std::ofstream(cible + "/Contents/ancienne") << "1.0";
    auto aCote = [&] {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(d + "/Applications")) r.push_back(e.path().filename());
        return r;
    };

    // A source that cannot be copied whole (a part nobody may read).
    construirePaquet(d + "/illisible/Orvane Agent.app");
    ASSERT_EQ(essai::shell("chown -R " + std::to_string(essai::uidEssai) + " '" + d + "'"), 0);
    ::chmod((d + "/illisible/Orvane Agent.app/Contents/Info.plist").c_str(), 0);
    EXPECT_EQ(commeUtilisateurEssai([&] { return installerCopie(d + "/illisible/Orvane Agent.app", cible); }), 1);
    EXPECT_EQ(essai::lireFichier(cible + "/Contents/ancienne"), "1.0");
    EXPECT_EQ(aCote(), std::vector<std::string>{"Orvane Agent.app"});

    ASSERT_TRUE(installerCopie(d + "/source/Orvane Agent.app", cible));
    EXPECT_FALSE(fs::exists(cible + "/Contents/ancienne"));
    EXPECT_EQ(essai::lireFichier(cible + "/Contents/MacOS/Orvane Agent"), "#!/bin/sh\n");
    EXPECT_EQ(aCote(), std::vector<std::string>{"Orvane Agent.app"});
}

}  // namespace
