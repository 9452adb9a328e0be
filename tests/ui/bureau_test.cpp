// The program among the desktop's: its desktop entry and address scheme, and
// the relay that never loads the toolkit.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/ui/banc_fenetre.h"
#include "ui/formatage.h"

namespace {

using namespace essai;
namespace fs = std::filesystem;

// The shared objects a process has mapped.
std::string projections(pid_t pid) { return lireFichier("/proc/" + std::to_string(pid) + "/maps"); }

class Bureau : public BancFenetre {
protected:
    void SetUp() override { demarrer(); }
};

// The default handler of the scheme, as the desktop's own tool says it.
std::string gestionnaire(const Session& session) {
    const std::string fichier = session.runtime() + "/gestionnaire";
    if (session.shell("gio mime x-scheme-handler/orvane-agent > '" + fichier + "' 2>&1") != 0) return {};
    return lireFichier(fichier);
}

const std::string entreeInstallee = "/.local/share/applications/com.quaderlin.orvane.agent.desktop";
const std::string notreGestionnaire =
    "Default application for “x-scheme-handler/orvane-agent”: com.quaderlin.orvane.agent.desktop";

// A new account has no desktop entry: the window run once from /Applications
// installs it, and from then on the address the main application opens
// reaches the running window, or starts the program when none runs.
TEST_F(Bureau, LAdresseAtteintLaFenetreOuLanceLeProgramme) {
    const Textes& t = Textes::en;
    EXPECT_EQ(gestionnaire(*session).find(notreGestionnaire), std::string::npos);
    session->installer(installe);
    Processus fenetre = session->lancerFenetre(installe);
    ASSERT_TRUE(attendreEtat(fenetre.pid(), t.actif).etiquette(t.actif)) << fenetre.journal();
    const std::string entree = lireFichier(session->vu(bac.home() + entreeInstallee));
    EXPECT_NE(entree.find("Exec=\"" + installe + "/Contents/MacOS/Orvane Agent\" %u\n"), std::string::npos) << entree;
    EXPECT_NE(entree.find("Icon=" + installe + "/Contents/Resources/orvane-agent.svg\n"), std::string::npos) << entree;
    EXPECT_NE(entree.find("MimeType=x-scheme-handler/orvane-agent;\n"), std::string::npos) << entree;
    EXPECT_NE(gestionnaire(*session).find(notreGestionnaire), std::string::npos) << gestionnaire(*session);

    const std::string adresse = "orvane-agent://mettre-a-jour?version=9.9";
    const std::string offre = formater(t.majDemandee, {"9.9", versionConstruite()});
    Processus ouverture = session->lancer({"/usr/bin/gio", "open", adresse});
    EXPECT_EQ(ouverture.attendre(20s), 0) << ouverture.journal();
    Vue v = attendreEtat(fenetre.pid(), offre);
    EXPECT_TRUE(v.etiquette(offre)) << v.decrire();

    fenetre.arreter();
    ASSERT_TRUE(attendreQue([&] { return fenetresDe(installe).empty(); }));
    Processus seconde = session->lancer({"/usr/bin/gio", "open", adresse});
    std::vector<pid_t> fenetres;
    ASSERT_TRUE(attendreQue([&] { return !(fenetres = fenetresDe(installe)).empty(); })) << seconde.journal();
    v = attendreEtat(fenetres[0], offre);
    EXPECT_TRUE(v.etiquette(offre)) << v.decrire();

    // Uninstalled, the desktop no longer sends the addresses to it.
    ASSERT_TRUE(desinstaller(*a11y, fenetres[0], t));
    EXPECT_TRUE(attendreQue([&] { return fenetresDe(installe).empty(); }));
    EXPECT_FALSE(fs::exists(session->vu(bac.home() + entreeInstallee)));
    EXPECT_EQ(gestionnaire(*session).find("com.quaderlin.orvane.agent.desktop"), std::string::npos)
        << gestionnaire(*session);
}

// The entry's Exec holds a bundle path that a shell or the desktop would
// otherwise split or expand; the uninstall leaves a handler the user chose.
TEST_F(Bureau, CheminInhabituelEtGestionnaireChoisiParLUtilisateur) {
    const Textes& t = Textes::en;
    const std::string paquet = "/Applications/Un 'essai' $HOME \\ 100%/Orvane Agent.app";
    session->installer(paquet);
    Processus fenetre = session->lancerFenetre(paquet);
    ASSERT_TRUE(attendreEtat(fenetre.pid(), t.actif).etiquette(t.actif)) << fenetre.journal();
    fenetre.arreter();
    ASSERT_TRUE(attendreQue([&] { return fenetresDe(paquet).empty(); }));

    const std::string offre = formater(t.majDemandee, {"9.9", versionConstruite()});
    Processus ouverture = session->lancer({"/usr/bin/gio", "open", "orvane-agent://mettre-a-jour?version=9.9"});
    std::vector<pid_t> fenetres;
    ASSERT_TRUE(attendreQue([&] { return !(fenetres = fenetresDe(paquet)).empty(); }))
        << ouverture.journal() << lireFichier(session->vu(bac.home() + entreeInstallee));
    Vue v = attendreEtat(fenetres[0], offre);
    EXPECT_TRUE(v.etiquette(offre)) << v.decrire();

    // The user picks another handler; uninstalling ours leaves that choice.
    const std::string autre = bac.home() + "/.local/share/applications/autre.desktop";
    std::ofstream(session->vu(autre)) << "[Desktop Entry]\nType=Application\nName=Autre\nExec=/bin/true %u\n"
                                         "MimeType=x-scheme-handler/orvane-agent;\n";
    ASSERT_EQ(::chown(session->vu(autre).c_str(), bac.uid(), bac.uid()), 0);
    ASSERT_EQ(session->shell("gio mime x-scheme-handler/orvane-agent autre.desktop >/dev/null"), 0);
    ASSERT_TRUE(desinstaller(*a11y, fenetres[0], t));
    EXPECT_TRUE(attendreQue([&] { return fenetresDe(paquet).empty(); }));
    EXPECT_FALSE(fs::exists(session->vu(bac.home() + entreeInstallee)));
    EXPECT_NE(gestionnaire(*session).find("Default application for “x-scheme-handler/orvane-agent”: autre.desktop"),
              std::string::npos)
        << gestionnaire(*session);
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
