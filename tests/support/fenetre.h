#pragma once
// Fixtures for the window: a real X server (Xvfb), a user session in a
// private mount namespace (the bac's user and home, a fresh volume on
// /Applications, a D-Bus session bus of its own), and a reader of the window
// over the accessibility bus, so tests see the texts and buttons the user
// sees and press buttons as the user would.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <mutex>
#include <atomic>
#include <string_view>
#include <vector>

#include "tests/support/bac.h"

namespace essai {

// A path or word as one single-quoted shell word.
std::string guillemets(const std::string& s);

// Polls condition until it holds or the delay runs out; its last answer.
bool attendreQue(const std::function<bool()>& condition, std::chrono::milliseconds delai = 20s);

// Where tests leave files for a human to look at (screenshots).
std::string dossierArtefacts();

// An X server of our own on a free display number.
class Ecran {
public:
    Ecran();
    ~Ecran();
    Ecran(const Ecran&) = delete;
    Ecran& operator=(const Ecran&) = delete;
    // ":N"
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

struct OptionsSession {
    bool busSession = true;     // a D-Bus session bus; false: none at all
    bool applicationsExecutables = true;  // false: /Applications mounted noexec
    std::string langue = "en";  // LANGUAGE of every program of the session
    std::vector<gid_t> groupes;  // the user's supplementary groups
};

// A login session of the bac's user. Programs run in a mount namespace of its
// own whose root is a copy of the machine's, made of bind mounts of every
// top-level folder, plus /Applications: a volume of the session alone (so
// moving to the Trash from it uses that volume's trash folder, as on any
// second volume), that never exists on the machine. /etc/passwd there names
// the bac's home. Everything still running in it dies with the session.
class Session {
public:
    Session(const Bac& bac, const Ecran& ecran, OptionsSession options = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Bac& bac() const { return bac_; }
    const Ecran& ecran() const { return ecran_; }
    // The session's bus address; empty without a bus.
    const std::string& adresseBus() const { return adresseBus_; }
    // XDG_RUNTIME_DIR of the session, a folder of the user.
    const std::string& runtime() const { return runtime_; }
    // A path of the session as the test process reaches it.
    std::string vu(const std::string& chemin) const;
    // Whether a process runs in this session (other tests' sessions use the
    // same paths).
    bool contient(pid_t pid) const;

    // Runs a program as the user inside the session, with its environment:
    // an extra "NAME=value" entry replaces the session's, "NAME" removes it.
    // Output goes to a log file.
    Processus lancer(const std::vector<std::string>& argv, const std::vector<std::string>& environnement = {}) const;
    // Runs f as the user (or root) inside the session, in a child process;
    // its result.
    int executer(const std::function<int()>& f, bool root = false) const;
    // Runs a shell command as the user (or root) inside the session; its exit status.
    int shell(const std::string& commande, bool root = false) const;
    // Logs the user out: every process of the user in the session ends,
    // but for the session's bus, which stands for the desktop's session
    // manager. Zombies waiting for a parent count as gone.
    void deconnecter();
    // The user's live processes in the session, but for the gate and its bus;
    // and a line for each, for failure messages.
    std::vector<pid_t> processusUtilisateur() const;
    std::string decrireProcessus() const;

    // Copies the built bundle to a path of the session, owned by the user;
    // version, when given, replaces its CFBundleShortVersionString.
    void installer(const std::string& destination, const std::string& version = {}) const;
    Processus lancerFenetre(const std::string& paquet, const std::vector<std::string>& environnement = {}) const;

private:
    void arreterTout();

    const Bac& bac_;
    const Ecran& ecran_;
    OptionsSession options_;
    std::string runtime_;
    std::string adresseBus_;
    pid_t porte_ = -1;      // holds the namespace: dbus-run-session, or a sleeper
    pid_t dormeur_ = -1;    // the program inside dbus-run-session whose end closes the bus
    Fd espace_;             // the session's mount namespace, held open while it runs
    std::vector<std::string> environnement_;
};

// The registration calls of the launch service, made as the session's user.
int statutElement(const Session& session, const std::string& paquet);
std::optional<std::string> enregistrerElement(const Session& session, const std::string& paquet);
// "enable" or "disable" through the supervisor's command.
int basculerElement(const Session& session, bool active);

// What a window shows, read over the accessibility bus: visible labels and
// buttons of all the program's windows, in tree order.
struct Vue {
    std::vector<std::string> etiquettes;
    std::vector<std::string> boutons;

    bool etiquette(std::string_view texte) const;
    bool bouton(std::string_view titre) const;
    // For failure messages.
    std::string decrire() const;
};

// Reads and presses the windows of the session's programs.
class Accessibilite {
public:
    explicit Accessibilite(const Session& session);
    ~Accessibilite();
    Accessibilite(const Accessibilite&) = delete;
    Accessibilite& operator=(const Accessibilite&) = delete;

    // The program's windows, once it has registered on the bus.
    std::optional<Vue> vue(pid_t pid);
    // Waits until the view satisfies condition; the last view read.
    Vue attendre(pid_t pid, const std::function<bool(const Vue&)>& condition, std::chrono::milliseconds delai = 20s);
    // Presses the visible button with this title, as a click would: the
    // first one in tree order, or the last (a dialog's, opened later).
    bool presser(pid_t pid, std::string_view titre, bool dernier = false);

private:
    bool connecter();

    const Session& session_;
    void* a11y_ = nullptr;  // GDBusConnection*
};

// The visible top-level X window of a process; 0 when there is none.
unsigned long fenetreDe(const Ecran& ecran, pid_t pid);
// Saves the process's window (or the whole screen when tout) to
// dossierArtefacts()/nom.png; true when the file was written.
bool capturer(const Ecran& ecran, pid_t pid, const std::string& nom, bool tout = false);
// Types a key (an X key name, e.g. "Return") into the process's window.
bool taper(const Ecran& ecran, pid_t pid, const std::string& touche);
// Asks the window to close, as the title bar's close button does.
bool demanderFermeture(const Ecran& ecran, pid_t pid);
// The same for an X window id (fenetre_x.cpp, apart: Xlib's macros clash
// with the test framework's names).
bool envoyerFermeture(const std::string& display, unsigned long fenetre);

// The heartbeat of a window's main loop, heard from outside: a thread of its
// own sends the window _NET_WM_PING every few milliseconds, as window
// managers do to find frozen windows, and notes when each answer comes back.
// The toolkit answers from its main loop, so a loop that stops answers
// nothing until it runs again.
class Pouls {
public:
    using Instant = std::chrono::steady_clock::time_point;
    Pouls(const std::string& display, unsigned long fenetre);
    ~Pouls();
    Pouls(const Pouls&) = delete;
    Pouls& operator=(const Pouls&) = delete;

    // False when the display could not be opened.
    bool pret() const { return pret_; }
    // The answers heard between the two instants.
    std::vector<Instant> reponses(Instant debut, Instant fin) const;
    // The longest time without an answer between the two instants, counting
    // from debut to the first answer and from the last one to fin.
    std::chrono::milliseconds plusLongSilence(Instant debut, Instant fin) const;

private:
    void battre(const std::string& display, unsigned long fenetre);

    bool pret_ = false;
    std::atomic<bool> fin_{false};
    mutable std::mutex verrou_;
    std::vector<Instant> reponses_;  // guarded by verrou_
    std::thread fil_;
};

}  // namespace essai
