// The program among the desktop's: its desktop entry and address scheme, and
// the relay that never loads the toolkit.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/ui/banc_fenetre.h"

namespace {

using namespace essai;
namespace fs = std::filesystem;

// The shared objects a process has mapped.
std::string projections(pid_t pid) { return lireFichier("/proc/" + std::to_string(pid) + "/maps"); }

class Bureau : public BancFenetre {
protected:
    void SetUp() override { demarrer(); }
};

TEST_F(Bureau, LAdresseOuvreLaFenetre) {
    session->installer(telecharge());
    const std::string script = telecharge() + "/Contents/Resources/inscrire-entree-bureau.sh";
    ASSERT_EQ(session->shell("'" + script + "' '" + telecharge() + "'"), 0);

    const std::string entree = lireFichier(bac.home() + "/.local/share/applications/com.quaderlin.orvane.agent.desktop");
    EXPECT_NE(entree.find("Exec=\"" + telecharge() + "/Contents/MacOS/Orvane Agent\" %u\n"), std::string::npos)
        << entree;
    EXPECT_NE(entree.find("MimeType=x-scheme-handler/orvane-agent;\n"), std::string::npos) << entree;
    const std::string defaut = session->runtime() + "/defaut";
    ASSERT_EQ(session->shell("gio mime x-scheme-handler/orvane-agent > '" + defaut + "'"), 0);
    EXPECT_NE(lireFichier(defaut).find("Default application for “x-scheme-handler/orvane-agent”: "
                                "com.quaderlin.orvane.agent.desktop"),
              std::string::npos)
        << lireFichier(defaut);

    // What the main application does to ask for an update: the desktop
    // starts the program with the address, and its window comes up.
    Processus ouverture = session->lancer({"/usr/bin/gio", "open", "orvane-agent://mettre-a-jour?version=9.9"});
    std::vector<pid_t> fenetres;
    ASSERT_TRUE(attendreQue([&] { return !(fenetres = fenetresDe(telecharge())).empty(); })) << ouverture.journal();
    Vue v = attendreEtat(fenetres[0], Textes::en.deplacer);
    EXPECT_TRUE(v.etiquette(Textes::en.deplacer)) << v.decrire();
}

TEST_F(Bureau, LeRelaisNeChargePasLaFenetre) {
    session->installer(installe);
    Processus fenetre = session->lancerFenetre(installe);
    ASSERT_TRUE(attendreEtat(fenetre.pid(), Textes::en.actif).etiquette(Textes::en.actif));

    // The window has the toolkit and its module; the relay started for it,
    // with the same display in its environment, has neither.
    const std::string cartesFenetre = projections(fenetre.pid());
    EXPECT_NE(cartesFenetre.find("libOrvaneAgentFenetre.so"), std::string::npos);
    EXPECT_NE(cartesFenetre.find("libgtk-4"), std::string::npos);

    pid_t relais = -1;
    for (const auto& entree : fs::directory_iterator("/proc")) {
        std::error_code ec;
        if (fs::read_symlink(entree.path() / "exe", ec).string() != installe + "/Contents/MacOS/Orvane Agent") continue;
        if (lireFichier(entree.path() / "cmdline").find("--service") == std::string::npos) continue;
        if (!session->contient(std::stoi(entree.path().filename()))) continue;
        relais = std::stoi(entree.path().filename());
    }
    ASSERT_GT(relais, 0) << journalSuperviseur();
    const std::string cartesRelais = projections(relais);
    ASSERT_FALSE(cartesRelais.empty());
    EXPECT_EQ(cartesRelais.find("OrvaneAgentFenetre"), std::string::npos);
    EXPECT_EQ(cartesRelais.find("libgtk"), std::string::npos);
    EXPECT_EQ(cartesRelais.find("libX11"), std::string::npos);
    EXPECT_NE(lireFichier("/proc/" + std::to_string(relais) + "/environ").find("DISPLAY=" + ecran.display()),
              std::string::npos);
}

}  // namespace
