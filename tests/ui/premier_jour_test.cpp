// The first day of a real user, with no step by hand: a brand-new account
// made by the system's own tool, the administrator's one-time folder, the
// release image opened with standard tools, the window run from it, the move
// into /Applications, and from there on only what the program does by itself:
// the launch service and the relay start, survive a log-out and a log-in,
// an update arrives from a loopback HTTPS site, and the uninstall leaves
// nothing behind, so that the next log-in starts nothing.

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/paquet.h"
#include "tests/ui/banc_fenetre.h"
#include "tests/update/espace.h"
#include "tests/update/fabrique.h"
#include "tests/update/serveur.h"
#include "ui/formatage.h"

namespace {

using namespace essai;
namespace fs = std::filesystem;

constexpr uid_t uidJour = 43212;
constexpr const char* nomJour = "orvane-jour";
const std::string homeJour = std::string("/home/") + nomJour;
const std::string telecharge = homeJour + "/Downloads/orvane/Orvane Agent.app";
const std::string client = "/Applications/Orvane.app/Contents/MacOS/Orvane";
constexpr const char* nouvelle = "9.9";

// The machine's user database and homes as the administrator's tools change
// them, for this test's namespace alone: copies bound over /etc and /home.
class SystemePrive {
public:
    SystemePrive() : copie_(Espace::nouveauDossier("systeme")) {
        pret_ = essai::shell("cp -a /etc " + guillemets(copie_ + "/etc") + " && mkdir -m 755 " +
                             guillemets(copie_ + "/home")) == 0 &&
                ::mount((copie_ + "/etc").c_str(), "/etc", nullptr, MS_BIND, nullptr) == 0 &&
                ::mount((copie_ + "/home").c_str(), "/home", nullptr, MS_BIND, nullptr) == 0;
    }
    ~SystemePrive() {
        ::umount2("/home", MNT_DETACH);
        ::umount2("/etc", MNT_DETACH);
    }
    bool pret() const { return pret_; }

private:
    std::string copie_;
    bool pret_ = false;
};

class PremierJour : public ::testing::Test {
protected:
    void SetUp() override {
        ESPACE_REQUIS();
#ifdef ORVANE_ESSAI_TSAN
        GTEST_SKIP() << "the window runs on GLib and GTK, which are not built for ThreadSanitizer";
#endif
        ASSERT_TRUE(systeme_.pret());
        // A new account: its home comes from /etc/skel, nothing else.
        ASSERT_EQ(essai::shell("useradd -m -d " + homeJour + " -u " + std::to_string(uidJour) +
                               " -U -G sudo -s /bin/bash " + nomJour),
                  0);
        group* sudo = ::getgrnam("sudo");
        ASSERT_NE(sudo, nullptr);
        OptionsSession options;
        options.groupes = {sudo->gr_gid, gid_t(uidJour)};
        session_ = std::make_unique<Session>(bac_, ecran_, options);
        a11y_ = std::make_unique<Accessibilite>(*session_);
    }

    void TearDown() override {
        a11y_.reset();
        session_.reset();
        Espace::nettoyer();
    }

    // Every autostart entry of the user run as a desktop session does.
    void seConnecter() {
        const std::string dossier = session_->vu(homeJour + "/.config/autostart");
        std::error_code ec;
        for (const auto& entree : fs::directory_iterator(dossier, ec)) {
            if (entree.path().extension() != ".desktop") continue;
            const std::string fichier = homeJour + "/.config/autostart/" + entree.path().filename().string();
            EXPECT_EQ(session_->shell("gio launch " + guillemets(fichier)), 0) << fichier;
        }
    }

    bool relaisRepond(const std::string& version) { return serviceRepond(*session_, version); }
    std::string journaux() { return journalSuperviseur(*session_) + "\n-- processes:\n" + session_->decrireProcessus(); }

    Vue attendreEtat(pid_t pid, const std::string& phrase) {
        return a11y_->attendre(pid, [&](const Vue& v) { return v.etiquette(phrase); }, 30s);
    }

    SystemePrive systeme_;
    Bac bac_ = Bac::compte(uidJour, homeJour);
    Ecran ecran_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<Accessibilite> a11y_;
};

TEST_F(PremierJour, DeLImageALaDesinstallationSansRienALaMain) {
    const Textes& t = Textes::en;
    const std::string version = Paquet::infoChaine(paquetConstruit(), "CFBundleShortVersionString").value_or("?");
    EXPECT_FALSE(fs::exists(session_->vu(homeJour + "/Library")));

    // The administrator's one-time step.
    ASSERT_EQ(session_->shell("chown root:sudo /Applications && chmod 2775 /Applications", true), 0);

    // The release image, opened with the standard tool by the user.
    const std::string publie = Espace::nouveauDossier("publie");
    const std::string image = publie + "/Orvane-Agent.dmg";
    ASSERT_EQ(Fabrique::publier(version, image), "");
    ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
    ASSERT_EQ(session_->shell("mkdir -p ~/Downloads && unsquashfs -q -n -d ~/Downloads/orvane " + guillemets(image) +
                              " >/dev/null"),
              0);

    // The window from the image, and the move.
    Processus premiere = session_->lancerFenetre(telecharge, {"TMPDIR=" + Espace::temporaire()});
    ASSERT_TRUE(attendreEtat(premiere.pid(), t.deplacer).etiquette(t.deplacer)) << premiere.journal();
    ASSERT_TRUE(a11y_->presser(premiere.pid(), t.boutonDeplacer));
    EXPECT_EQ(premiere.attendre(30s), 0) << premiere.journal();

    // From here on, nothing is started by hand.
    ASSERT_TRUE(attendreQue([&] { return relaisRepond(version); }, 30s)) << journaux();
    std::vector<pid_t> fenetres;
    ASSERT_TRUE(attendreQue([&] { return !(fenetres = fenetresDe(*session_, installe)).empty(); })) << journaux();
    Vue v = attendreEtat(fenetres[0], t.actif);
    EXPECT_TRUE(v.etiquette(t.actif)) << v.decrire() << journaux();
    EXPECT_TRUE(capturer(ecran_, fenetres[0], "premier-jour-actif"));
    EXPECT_TRUE(fs::exists(session_->vu(homeJour + "/.config/autostart/orvane-lanceur.desktop")));

    // The main application, installed by root, uses the user's own agent
    // through the relay: list and sign pass, removing the keys does not.
    ASSERT_EQ(essai::shell("cp -a " + guillemets(std::string(ORVANE_CLIENT_ESSAI)) + " " +
                           guillemets(session_->vu("/Applications/"))),
              0);
    const std::string agent = session_->runtime() + "/ssh-agent.sock";
    Processus sshAgent = session_->lancer({"/usr/bin/ssh-agent", "-D", "-a", agent});
    ASSERT_TRUE(attendreQue([&] { return fs::exists(agent); })) << sshAgent.journal();
    ASSERT_EQ(session_->shell("ssh-keygen -q -t ed25519 -N '' -C cle-du-jour -f ~/cle && SSH_AUTH_SOCK=" + agent +
                              " ssh-add -q ~/cle 2>/dev/null"),
              0);
    const std::string par = guillemets(client) + " connect " + agent + " -- ";
    EXPECT_EQ(session_->shell(par + "ssh-add -l > ~/liste"), 0) << journaux();
    EXPECT_NE(lireFichier(session_->vu(homeJour + "/liste")).find("cle-du-jour"), std::string::npos)
        << lireFichier(session_->vu(homeJour + "/liste"));
    EXPECT_EQ(session_->shell("echo message > ~/message && " + par +
                              "ssh-keygen -q -Y sign -f ~/cle.pub -n file ~/message 2>/dev/null && "
                              "echo \"jour $(cat ~/cle.pub)\" > ~/signataires && "
                              "ssh-keygen -Y verify -f ~/signataires -I jour -n file -s ~/message.sig < ~/message"),
              0);
    EXPECT_NE(session_->shell(par + "ssh-add -D 2>/dev/null"), 0);
    EXPECT_EQ(session_->shell("SSH_AUTH_SOCK=" + agent + " ssh-add -l | grep -q cle-du-jour"), 0);

    // Log-out, then log-in: the autostart entries bring the relay back.
    session_->deconnecter();
    EXPECT_FALSE(relaisRepond(version));
    // The accessibility bus ended with the log-out; the next window starts
    // another.
    a11y_ = std::make_unique<Accessibilite>(*session_);
    seConnecter();
    EXPECT_TRUE(attendreQue([&] { return relaisRepond(version); }, 30s)) << journaux();

    // An update from the site: the window relaunches, a new relay answers.
    const std::string www = Espace::nouveauDossier("www");
    ASSERT_EQ(::mkdir((www + "/agent").c_str(), 0755), 0);
    ASSERT_EQ(Fabrique::publier(nouvelle, www + "/agent/Orvane-Agent.dmg"), "");
    ServeurHttps serveur(www);
    ASSERT_TRUE(serveur.pret()) << serveur.journal();
    Processus fenetre = session_->lancerFenetre(installe, {"TMPDIR=" + Espace::temporaire()});
    ASSERT_TRUE(attendreEtat(fenetre.pid(), t.actif).etiquette(t.actif)) << journaux();
    Processus adresse = session_->lancer({installe + "/Contents/MacOS/Orvane Agent",
                                          "orvane-agent://mettre-a-jour?version=" + std::string(nouvelle)});
    EXPECT_EQ(adresse.attendre(20s), 0) << adresse.journal();
    const std::string offre = formater(t.majDemandee, {nouvelle, version});
    ASSERT_TRUE(attendreEtat(fenetre.pid(), offre).etiquette(offre));
    ASSERT_TRUE(taper(ecran_, fenetre.pid(), "Return"));
    EXPECT_EQ(fenetre.attendre(60s), 0) << fenetre.journal() << serveur.journal();
    EXPECT_TRUE(attendreQue([&] { return relaisRepond(nouvelle); }, 30s)) << journaux();
    ASSERT_TRUE(attendreQue([&] { return !(fenetres = fenetresDe(*session_, installe)).empty(); })) << journaux();
    const std::string faite = formater(t.majFaite, {nouvelle});
    v = attendreEtat(fenetres[0], faite);
    EXPECT_TRUE(v.etiquette(faite)) << v.decrire();
    // The autostart entry still names a launch service that exists.
    const std::string entree = lireFichier(session_->vu(homeJour + "/.config/autostart/orvane-lanceur.desktop"));
    EXPECT_NE(entree.find("Exec=\"" + installe + "/Contents/Helpers/orvane-lanceur\""), std::string::npos) << entree;
    EXPECT_TRUE(fs::exists(session_->vu(installe + "/Contents/Helpers/orvane-lanceur")));

    // Uninstall: nothing of ours is left, and the next log-in starts nothing.
    const pid_t derniere = fenetres[0];
    ASSERT_TRUE(desinstaller(*a11y_, derniere, t));
    sshAgent.arreter();
    // The desktop's own services (the accessibility bus the window's toolkit
    // asked for) stay; nothing that runs from our bundle, moved or trashed.
    const auto rienDeNous = [&] {
        for (pid_t pid : session_->processusUtilisateur()) {
            std::error_code ec;
            if (!fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string().starts_with("/usr/"))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(attendreQue(rienDeNous, 30s)) << journaux();
    const std::string groupe = homeJour + "/Library/Group Containers/QK7H4Z2M9W.com.quaderlin.orvane";
    EXPECT_FALSE(fs::exists(session_->vu(groupe + "/agent.sock")));
    EXPECT_FALSE(fs::exists(session_->vu(groupe + "/agent.lock")));
    EXPECT_EQ(inscriptions(*session_), 0);
    EXPECT_FALSE(fs::exists(session_->vu(homeJour + "/.local/share/orvane-lanceur/lanceur.sock")));
    EXPECT_FALSE(fs::exists(session_->vu(homeJour + "/.config/autostart/orvane-lanceur.desktop")));
    EXPECT_FALSE(fs::exists(session_->vu(installe)));

    seConnecter();
    std::this_thread::sleep_for(deuxTics);
    EXPECT_TRUE(rienDeNous()) << journaux();
    EXPECT_FALSE(relaisRepond(nouvelle));
}

}  // namespace
