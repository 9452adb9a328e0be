// The watcher in a real service process, on a copy of the built bundle that
// the test replaces, touches, moves and removes under it.

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/lanceur/essai_lanceur.h"

namespace fs = std::filesystem;
using namespace essai;

namespace {

constexpr const char* messageRelance = "nouvelle version installee, sortie pour relance par launchd";
constexpr const char* messageRetrait = "application retiree, arret";
// Generous: a verdict comes about 2 s after the event, or 10 s for a removal.
constexpr auto delaiVerdict = 40s;
// Longer than a check takes to come (2 s after the event) with a wide margin:
// an exit that was going to happen has happened by then.
constexpr auto sansVerdict = 5s;

// The relay runs from a copy of the bundle in <bac>/Applications, beside
// another application.
class Installe : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(applications + "/Autre.app/Contents");
        Options o;
        o.executable = executableDe(paquet);
        relais = lancerServicePret(bac, o);
        ASSERT_EQ(ping(bac), "OK 1.0.0\n");
    }

    // Puts a new executable in place without touching any watched path: the
    // MacOS folder is renamed and a fresh one made beside it.
    void changerSansBruit() {
        const std::string contents = paquet + "/Contents";
        fs::rename(contents + "/MacOS", contents + "/MacOS.ancien");
        fs::create_directory(contents + "/MacOS");
        fs::copy_file(contents + "/MacOS.ancien/Orvane Agent", contents + "/MacOS/Orvane Agent");
    }

    Bac bac;
    const std::string applications = bac.racine() + "/Applications";
    const std::string paquet = copierPaquet(applications, "1.0.0");
    Processus relais;
};

struct Cas {
    const char* nom;
    std::function<void(const std::string& applications, const std::string& paquet)> agir;
};

std::string nomCas(const ::testing::TestParamInfo<Cas>& info) { return info.param.nom; }
void PrintTo(const Cas& c, std::ostream* os) { *os << c.nom; }

// ---- a new version ends the process with 75 -------------------------------

class NouvelleVersion : public Installe, public ::testing::WithParamInterface<Cas> {};

TEST_P(NouvelleVersion, SortieSoixanteQuinze) {
    GetParam().agir(applications, paquet);
    EXPECT_EQ(relais.attendre(delaiVerdict), 75) << relais.journal();
    EXPECT_TRUE(relais.attendreJournal(messageRelance, 0s));
    EXPECT_EQ(relais.journal().find(messageRetrait), std::string::npos);
    // Left for the next instance, which replaces the socket.
    EXPECT_TRUE(fs::exists(bac.socket()));
    EXPECT_TRUE(fs::exists(bac.verrou()));
}

INSTANTIATE_TEST_SUITE_P(
    Surveillance, NouvelleVersion,
    ::testing::Values(
        Cas{"PaquetRemplaceParUneMiseAJour",
            [](const std::string& applications, const std::string& paquet) {
                // As the updater does it: a staged copy swapped in, the old tree removed.
                const std::string nouveau = copierPaquet(applications, "2.0.0", "Orvane Agent.app.maj");
                ASSERT_TRUE(echangerChemins(nouveau, paquet));
                fs::remove_all(nouveau);
            }},
        Cas{"DateDeModificationSeule",
            [](const std::string&, const std::string& paquet) {
                struct stat st{};
                ASSERT_EQ(::stat(executableDe(paquet).c_str(), &st), 0);
                timespec dates[2] = {st.st_atim, st.st_mtim};
                dates[1].tv_sec -= 3600;  // same content, same inode, only the time
                ASSERT_EQ(::utimensat(AT_FDCWD, executableDe(paquet).c_str(), dates, 0), 0);
            }},
        Cas{"ExecutableRemplaceParRenommage",
            [](const std::string&, const std::string& paquet) {
                const std::string exe = executableDe(paquet);
                fs::copy_file(exe, exe + ".nouveau");
                fs::rename(exe + ".nouveau", exe);
            }}),
    nomCas);

// ---- other applications in the same folder --------------------------------

const Cas casDossier[] = {
    {"Ajout", [](const std::string& a, const std::string&) { fs::create_directories(a + "/Encore.app/Contents"); }},
    {"Retrait", [](const std::string& a, const std::string&) { fs::remove_all(a + "/Autre.app"); }},
    {"Renommage", [](const std::string& a, const std::string&) { fs::rename(a + "/Autre.app", a + "/Autre 2.app"); }},
};

class AutreApplication : public Installe, public ::testing::WithParamInterface<Cas> {};

// A check runs and finds the same executable: the service keeps serving.
TEST_P(AutreApplication, NeFaitPasSortir) {
    GetParam().agir(applications, paquet);
    std::this_thread::sleep_for(sansVerdict);
    EXPECT_TRUE(relais.vivant()) << relais.journal();
    EXPECT_EQ(ping(bac), "OK 1.0.0\n");
}

// The same events do make a check run: with an executable changed where no
// watched path could see it, they are what brings the exit.
TEST_P(AutreApplication, DeclencheUneVerification) {
    changerSansBruit();
    std::this_thread::sleep_for(sansVerdict);
    ASSERT_TRUE(relais.vivant()) << "nothing watched saw the change; log:\n" << relais.journal();
    GetParam().agir(applications, paquet);
    EXPECT_EQ(relais.attendre(delaiVerdict), 75) << relais.journal();
}

INSTANTIATE_TEST_SUITE_P(Surveillance, AutreApplication, ::testing::ValuesIn(casDossier), nomCas);

// ---- removal ------------------------------------------------------------

class Retrait : public Installe, public ::testing::WithParamInterface<Cas> {};

TEST_P(Retrait, CinqVerificationsPuisArret) {
    const auto debut = std::chrono::steady_clock::now();
    GetParam().agir(applications, paquet);
    // A burst of events while the first check is pending.
    for (int i = 0; i < 20; ++i) {
        const std::string autre = applications + "/Rafale " + std::to_string(i) + ".app";
        fs::create_directory(autre);
        fs::remove(autre);
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_EQ(relais.attendre(delaiVerdict), 0) << relais.journal();
    const auto duree = std::chrono::steady_clock::now() - debut;
    EXPECT_TRUE(relais.attendreJournal(messageRetrait, 0s)) << relais.journal();
    EXPECT_EQ(relais.journal().find(messageRelance), std::string::npos);
    // Five checks 2 s apart, the first 2 s after the first event: about 10 s.
    // Had the burst's events each scheduled a check of their own, the count
    // would have been reached in about 2 s. (A slow machine only lengthens it.)
    EXPECT_GE(duree, 8s);
    EXPECT_FALSE(fs::exists(bac.socket()));
    EXPECT_FALSE(fs::exists(bac.verrou()));
}

INSTANTIATE_TEST_SUITE_P(
    Surveillance, Retrait,
    ::testing::Values(Cas{"Supprime", [](const std::string&, const std::string& p) { fs::remove_all(p); }},
                      Cas{"DeplaceAilleurs",
                          [](const std::string& a, const std::string& p) {
                              fs::rename(p, a + "/../Orvane Agent.app");
                          }}),
    nomCas);

// Each time away lasts two checks and the third finds the bundle back. Three
// rounds make six absences in all: only their return to 0 keeps the service up.
TEST_F(Installe, AllersEtRetoursAvantLaCinquiemeVerification) {
    const std::string ailleurs = bac.racine() + "/Orvane Agent.app";
    for (int tour = 0; tour < 3; ++tour) {
        fs::rename(paquet, ailleurs);
        std::this_thread::sleep_for(5s);
        fs::rename(ailleurs, paquet);
        std::this_thread::sleep_for(4s);
        ASSERT_TRUE(relais.vivant()) << "round " << tour << "; log:\n" << relais.journal();
    }
    EXPECT_EQ(ping(bac), "OK 1.0.0\n");
    EXPECT_EQ(relais.journal().find(messageRetrait), std::string::npos);
}

// ---- an executable outside any bundle ------------------------------------

TEST(Surveillance, HorsPaquetSeulsLExecutableEtSonDossier) {
    Bac bac;
    const std::string outils = bac.racine() + "/outils";
    const std::string dossier = outils + "/bin";
    fs::create_directories(dossier);
    fs::copy_file(executableConstruit(), dossier + "/orvane-agent");
    Options o;
    o.executable = dossier + "/orvane-agent";
    Processus relais = lancerServicePret(bac, o);
    ASSERT_EQ(ping(bac), "OK 0\n") << "no bundle, no version";

    // A new executable where neither the old one nor its folder sees it.
    fs::rename(dossier, outils + "/bin.ancien");
    fs::create_directory(dossier);
    fs::copy_file(outils + "/bin.ancien/orvane-agent", dossier + "/orvane-agent");
    // The folder above is not watched: no check.
    fs::create_directory(outils + "/autre");
    std::this_thread::sleep_for(sansVerdict);
    ASSERT_TRUE(relais.vivant()) << relais.journal();

    // The executable's own folder is.
    std::ofstream(outils + "/bin.ancien/note") << "x";
    EXPECT_EQ(relais.attendre(delaiVerdict), 75) << relais.journal();
}

// The executable itself is watched outside a bundle too.
TEST(Surveillance, HorsPaquetExecutableTouche) {
    Bac bac;
    const std::string dossier = bac.racine() + "/outils";
    fs::create_directories(dossier);
    fs::copy_file(executableConstruit(), dossier + "/orvane-agent");
    Options o;
    o.executable = dossier + "/orvane-agent";
    Processus relais = lancerServicePret(bac, o);
    timespec dates[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, o.executable.c_str(), dates, 0), 0);
    EXPECT_EQ(relais.attendre(delaiVerdict), 75) << relais.journal();
}

}  // namespace
