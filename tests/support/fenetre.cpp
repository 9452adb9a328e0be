/*
 * Builds the fixtures of the window tests: a virtual X server, a user session in a private mount
 * namespace, and a reader of the accessible tree of a session's windows. Ecran starts Xvfb and
 * learns its display number; a Session then forks a gate process that builds a new root, drops to
 * the bac's user and execs a shell that writes readiness files, optionally under its own session
 * bus. Every later program (lancer, executer, shell) joins that namespace through the descriptor
 * the session keeps open, and gets the session's environment. Accessibilite asks the session bus,
 * as the user, for the accessibility bus address, connects to it and turns a process's visible
 * accessible nodes into a Vue of labels and buttons. arreterTout ends the sleeper, reaps the gate,
 * then kills whatever still runs in the namespace.
 */
#include "tests/support/fenetre.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/lanceur/element.h"

#ifndef ORVANE_FUITES_ESSAI
#error "ORVANE_FUITES_ESSAI must name the leak suppressions of the toolkit"
#endif
#ifndef ORVANE_ARTEFACTS_ESSAI
#error "ORVANE_ARTEFACTS_ESSAI must name the folder for screenshots"
#endif

namespace fs = std::filesystem;

namespace essai {

namespace {

// Polling step of attendreQue and of the kill loops: a 20s wait is about 400 checks.
constexpr auto pasAttente = 50ms;
// How long the constructor waits for the session's readiness file.
constexpr auto delaiDemarrage = 20s;
// How long arreterTout lets the gate exit on its own after the sleeper's SIGTERM before killing
// it.
constexpr auto delaiArret = 5s;
// Time-out in milliseconds of each synchronous D-Bus call made by appeler.
constexpr int delaiAppelMs = 3000;
// A window's accessible tree is a few dozen nodes; stop well past that.
constexpr size_t noeudsMax = 2000;
// Depth past which parcourir stops descending, against cyclic or runaway trees.
constexpr size_t profondeurMax = 64;
// AT-SPI state bit of an object that is not hidden.
constexpr unsigned etatVisible = 30;

// Screen 0 of Xvfb: width x height x bits per pixel.
constexpr const char* planche = "1280x800x24";
// Name of the launch item's plist, passed to Lanceur::statut and Lanceur::enregistrer.
constexpr const char* plistService = "com.quaderlin.orvane.agent.plist";
// Label handed to the helper's enable and disable commands in basculerElement.
constexpr const char* etiquetteService = "com.quaderlin.orvane.agent";

// A fixture that cannot go on: say what failed, in the test's output.
[[noreturn]] void impossible(const std::string& quoi) {
    // Reports errno, so it must be called straight after the failing call; abort stops the whole
    // test run instead of letting a half-built fixture go on.
    std::fprintf(stderr, "essai: %s: %s\n", quoi.c_str(), std::strerror(errno));
    std::fflush(stderr);
    std::abort();
}

// Drops every trailing newline and carriage return: "abc\r\n" gives "abc"; an empty string stays
// empty.
std::string sansFinDeLigne(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The output of a command run as root outside the session.
std::string sortieDe(const std::string& commande) {
    // Runs through /bin/sh in the test's own process, so as root and in the machine's namespace;
    // read in 4096-byte chunks; the exit status is ignored and a popen failure gives an empty
    // result.
    std::string sortie;
    FILE* f = ::popen(commande.c_str(), "r");
    if (!f) return sortie;
    char tampon[4096];
    size_t n;
    while ((n = std::fread(tampon, 1, sizeof tampon, f)) > 0) sortie.append(tampon, n);
    ::pclose(f);
    return sortie;
}

// Identity of a namespace: its inode on the nsfs. The number of a namespace
// that ended may be given to a new one (another test's session): the
// session keeps its own open, so that its number stays its own.
struct IdEspace {
    // Both fields are compared because an inode number is unique only within its device.
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const IdEspace&) const = default;
};

// The ns link is followed by stat; nullopt when the process is gone or unreadable, so a vanished
// pid never matches a live namespace.
std::optional<IdEspace> espaceDe(pid_t pid) {
    struct stat st{};
    if (::stat(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), &st) != 0) return std::nullopt;
    return IdEspace{st.st_dev, st.st_ino};
}

// nullopt for an invalid descriptor, as after arreterTout has reset espace_.
std::optional<IdEspace> espaceDe(const Fd& fd) {
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0) return std::nullopt;
    return IdEspace{st.st_dev, st.st_ino};
}

// Called in forked children only. Groups and gid are set before the uid because a process that has
// given up root may no longer change them; the gid is taken equal to the uid. When uid is already
// the caller's, nothing changes, not even the death signal.
void devenirUtilisateur(uid_t uid, const std::vector<gid_t>& groupes) {
    if (uid == ::getuid()) return;
    if (::setgroups(groupes.size(), groupes.data()) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
        echecEnfant("setresuid");
    // Dies with the test, whatever happens to it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// The pointers point into textes, which must outlive their use and stay unmodified; the trailing
// null is what execve expects.
std::vector<char*> pointeurs(std::vector<std::string>& textes) {
    std::vector<char*> p;
    for (auto& t : textes) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

// Single-quotes s for the shell, each quote becoming '\'' : it's gives 'it'\''s'.
std::string guillemets(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// True as soon as condition holds; after the deadline it is checked once more, so a condition met
// during the last sleep still counts. A zero delay checks twice.
bool attendreQue(const std::function<bool()>& condition, std::chrono::milliseconds delai) {
    auto fin = std::chrono::steady_clock::now() + delai;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= fin) return condition();
        std::this_thread::sleep_for(pasAttente);
    }
}

// Creation errors are ignored: the path is returned even when the folder could not be made.
std::string dossierArtefacts() {
    std::error_code ec;
    fs::create_directories(ORVANE_ARTEFACTS_ESSAI, ec);
    return ORVANE_ARTEFACTS_ESSAI;
}

// ---- X server ----------------------------------------------------------------

Ecran::Ecran() {
    // The pipe carries the display number Xvfb writes to descriptor 3 (-displayfd).
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) impossible("pipe");
    // Both ends close themselves in the parent; in the child the write end is re-exposed as
    // descriptor 3.
    Fd lecture(tube[0]), ecriture(tube[1]);
    pid_ = ::fork();
    if (pid_ < 0) impossible("fork");
    if (pid_ == 0) {
        // -displayfd: the server picks a free display and writes its number.
        if (ecriture.get() == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(ecriture.get(), 3) < 0) echecEnfant("dup2");
        // Xvfb's standard streams go to /dev/null so its chatter stays out of the test's output.
        int nul = ::open("/dev/null", O_RDWR);
        ::dup2(nul, 0);
        ::dup2(nul, 1);
        ::dup2(nul, 2);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", planche,
                static_cast<char*>(nullptr));
        // Reached only when execl failed.
        echecEnfant("Xvfb");
    }
    // The parent's copy of the write end is closed so that the read below sees end of file if Xvfb
    // dies without writing.
    ecriture.reset();
    std::string numero;
    char c;
    while (::read(lecture.get(), &c, 1) == 1 && c != '\n') numero += c;
    // display_ stays empty on failure, but pid_ is kept so the destructor still reaps the child.
    if (numero.empty()) {
        ADD_FAILURE() << "Xvfb did not start";
        return;
    }
    display_ = ":" + numero;
}

// SIGTERM then a blocking wait; nothing when the fork never produced a child.
Ecran::~Ecran() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int st;
        ::waitpid(pid_, &st, 0);
    }
}

// ---- the session ---------------------------------------------------------------

Session::Session(const Bac& bac, const Ecran& ecran, OptionsSession options)
    : bac_(bac), ecran_(ecran), options_(std::move(options)) {
    // Each step below runs as root in the test's process, before the gate is forked.
    const uid_t uid = bac_.uid();
    // The runtime folder becomes XDG_RUNTIME_DIR: mode 0700 and owned by the user, and it holds
    // the readiness files.
    runtime_ = bac_.racine() + "/run";
    fs::create_directories(runtime_);
    if (::chmod(runtime_.c_str(), 0700) != 0 || ::chown(runtime_.c_str(), uid, uid) != 0) impossible(runtime_);
    const std::string fichierBus = runtime_ + "/bus";
    const std::string fichierDormeur = runtime_ + "/dormeur";

    // Built once and given, with caller changes, to every program the session starts.
    environnement_ = {
        "HOME=" + bac_.home(),
        "USER=orvane-essai",
        "LOGNAME=orvane-essai",
        "SHELL=/bin/sh",
        "PATH=/usr/bin:/bin",
        "LANG=C.UTF-8",
        "LANGUAGE=" + options_.langue,
        "DISPLAY=" + ecran_.display(),
        "XDG_RUNTIME_DIR=" + runtime_,
        "GDK_BACKEND=x11",
        // No settings daemon to start or write to.
        "GSETTINGS_BACKEND=memory",
        // Xvfb has no GPU: the toolkit would try the GL driver, fail, and
        // unload it, leaving allocations the leak checker cannot name.
        "GDK_DEBUG=gl-disable",
    };
    // Sanitizer settings of the test run reach the programs under test; the
    // leak checker learns what the toolkit keeps on purpose.
    std::string fuites = "LSAN_OPTIONS=suppressions=" + std::string(ORVANE_FUITES_ESSAI);
    for (char** e = environ; *e; ++e) {
        const std::string_view entree(*e);
        if (entree.starts_with("LSAN_OPTIONS="))
            fuites += ":" + std::string(entree.substr(std::strlen("LSAN_OPTIONS=")));
        else
            for (const char* prefixe : {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "TSAN_OPTIONS="})
                if (entree.starts_with(prefixe)) environnement_.emplace_back(entree);
    }
    // Always added, even when the test run had no LSAN_OPTIONS.
    environnement_.push_back(fuites);

    // The gate execs this argv after building the namespace.
    std::vector<std::string> argv;
    // The bus address goes to a temporary file renamed into place, so the file's existence means
    // its content is whole; the pid is written first, and since exec keeps the pid, it names the
    // sleep process that holds the session open.
    const std::string script = "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\" > \"$1.tmp\" && echo $$ > \"$2\" && "
                               "mv \"$1.tmp\" \"$1\" && exec sleep 2147483647";
    if (options_.busSession)
        argv = {"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", script, "sh", fichierBus, fichierDormeur};
    else
        argv = {"/bin/sh", "-c", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" && exec sleep 2147483647", "sh",
                fichierDormeur};
    // args and envp point into argv and env, which stay alive through the fork and execve below.
    auto args = pointeurs(argv);
    auto env = environnement_;
    auto envp = pointeurs(env);
    const std::string journal = bac_.racine() + "/session.log";
    // When applications may not run, /Applications is mounted noexec.
    const bool noexec = !options_.applicationsExecutables;

    // The new root's entries, read before forking: the child only makes
    // system calls.
    const std::string racine = bac_.racine() + "/racine";
    // The new root lives in the bac's folder, so it is removed with it.
    fs::create_directories(racine);
    struct Entree {
        std::string source, cible, lien;  // lien: the target of a top-level link
    };
    // Only top-level directories and links of / are kept; plain files there are dropped, and
    // /Applications is replaced by a volume of its own.
    std::vector<Entree> entrees;
    for (const auto& e : fs::directory_iterator("/")) {
        const std::string nom = e.path().filename();
        if (nom == "Applications") continue;
        std::error_code ec;
        // The link test comes first because is_directory follows links: a link to a folder is
        // recreated as a link with the same target.
        if (e.is_symlink(ec))
            entrees.push_back({e.path(), racine + "/" + nom, fs::read_symlink(e.path(), ec)});
        else if (e.is_directory(ec))
            entrees.push_back({e.path(), racine + "/" + nom, {}});
    }
    const std::string applications = racine + "/Applications";
    const std::string ancienne = racine + "/.ancienne";
    // Paths inside the new root, used by the child before pivot_root.
    const std::string passwd = racine + "/etc/passwd";
    const std::string journalSysteme = racine + "/run/systemd/journal";
    // The copy of the new root inside its own /tmp.
    const std::string reflet = racine + racine;

    // The gate: it builds the namespace, becomes the user and turns into the session's first
    // program.
    porte_ = ::fork();
    if (porte_ < 0) impossible("fork");
    if (porte_ == 0) {
        // Appended, so that the output of several starts in one bac accumulates.
        int log = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log < 0) echecEnfant("journal");
        ::dup2(log, 1);
        ::dup2(log, 2);
        // After unshare, every mount is made private recursively so that the mounts below never
        // propagate back to the machine.
        if (::unshare(CLONE_NEWNS) != 0) echecEnfant("unshare");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) echecEnfant("mount private");
        // A 64k tmpfs is enough: it holds only mount points and links.
        if (::mount("racine", racine.c_str(), "tmpfs", 0, "mode=0755,size=64k") != 0) echecEnfant("mount root");
        // Links are recreated; directories are bind-mounted recursively, keeping whatever is
        // mounted under them.
        for (const Entree& e : entrees) {
            if (!e.lien.empty()) {
                if (::symlink(e.lien.c_str(), e.cible.c_str()) != 0) echecEnfant("symlink");
                continue;
            }
            if (::mkdir(e.cible.c_str(), 0755) != 0 ||
                ::mount(e.source.c_str(), e.cible.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                echecEnfant("bind");
        }
        ::umount2(reflet.c_str(), MNT_DETACH);
        // A volume of its own: what the session puts in /Applications never
        // reaches the machine, and vanishes with the session.
        unsigned long drapeaux = MS_NOSUID | MS_NODEV | (noexec ? MS_NOEXEC : 0);
        // ramfs gives the session a writable /Applications of its own, without suid or device
        // files.
        if (::mkdir(applications.c_str(), 0755) != 0 ||
            ::mount("ramfs", applications.c_str(), "ramfs", drapeaux, "mode=0755") != 0)
            echecEnfant("mount /Applications");
        // The user owns /Applications so that installs as that user can write there.
        if (::chown(applications.c_str(), uid, uid) != 0) echecEnfant("chown /Applications");
        // The bac's passwd copy covers /etc/passwd when it has one; an account of the user
        // database has none and keeps the machine's.
        if (!bac_.passwd().empty() && ::mount(bac_.passwd().c_str(), passwd.c_str(), nullptr, MS_BIND, nullptr) != 0)
            echecEnfant("mount passwd");
        struct stat st{};
        // When the systemd journal folder exists, an empty tmpfs is mounted over it, hiding the
        // machine's journal sockets from the session.
        if (::stat(journalSysteme.c_str(), &st) == 0 &&
            ::mount("tmpfs", journalSysteme.c_str(), "tmpfs", 0, "size=64k") != 0)
            echecEnfant("mount journal");
        // The new root becomes the namespace's own, so that programs joining
        // the namespace later find it too.
        if (::mkdir(ancienne.c_str(), 0700) != 0 || ::syscall(SYS_pivot_root, racine.c_str(), ancienne.c_str()) != 0)
            echecEnfant("pivot_root");
        // After pivot_root the machine's root sits at /.ancienne; a lazy detach drops it even
        // while in use.
        if (::chdir("/") != 0 || ::umount2("/.ancienne", MNT_DETACH) != 0) echecEnfant("umount old root");
        ::rmdir("/.ancienne");
        // The user is taken only now: every mount above needs root.
        devenirUtilisateur(uid, options_.groupes);
        // The home is entered as the user, after the drop.
        if (::chdir(bac_.home().c_str()) != 0) echecEnfant("chdir");
        ::execve(args[0], args.data(), envp.data());
        echecEnfant("execve");
    }

    // Both files are renamed into place, so once the expected one exists the pid file is complete
    // too.
    const std::string attendu = options_.busSession ? fichierBus : fichierDormeur;
    bool pret = attendreQue([&] { return fs::exists(attendu); }, delaiDemarrage);
    if (!pret) {
        ADD_FAILURE() << "the session did not start; log:\n" << lireFichier(journal);
        return;
    }
    // The sleeper's pid, read from the file the script wrote.
    dormeur_ = std::atoi(lireFichier(fichierDormeur).c_str());
    // Ready means the gate has left the machine's namespace for its own; a
    // namespace that is the machine's is never the session's (sweeping it
    // would end every process of the machine).
    espace_.reset(::open(("/proc/" + std::to_string(porte_) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC));
    // The namespace is read from the gate: if the gate already ended the open fails; if it still
    // shares the test's namespace the comparison rejects it.
    if (!espace_ || espaceDe(espace_) == espaceDe(::getpid())) {
        espace_.reset();
        ADD_FAILURE() << "the session has no namespace of its own; log:\n" << lireFichier(journal);
        return;
    }
    if (options_.busSession) {
        // The trailing newline of printf is removed before the address is used.
        adresseBus_ = sansFinDeLigne(lireFichier(fichierBus));
        environnement_.push_back("DBUS_SESSION_BUS_ADDRESS=" + adresseBus_);
    } else {
        // Nowhere: nothing may fall back on the machine's own session bus.
        environnement_.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime_ + "/pas-de-bus");
    }
}

// Stopping waits, sweeps and reaps, so a destroyed Session leaves no process in its namespace.
Session::~Session() { arreterTout(); }

// Safe to call twice: porte_ is set to -1 at the end.
void Session::arreterTout() {
    if (porte_ <= 0) return;
    // The namespace's identity is taken before espace_ is closed below.
    const auto espace = espaceDe(espace_);
    // The sleeper's end makes dbus-run-session stop its bus.
    if (dormeur_ > 0) ::kill(dormeur_, SIGTERM);
    int st;
    // Polled with WNOHANG so that a gate that does not exit on its own is caught later; st is not
    // read.
    const bool porteRecoltee = attendreQue([&] { return ::waitpid(porte_, &st, WNOHANG) == porte_; }, delaiArret);
    // Whatever the session started (windows, supervisor, relays, the
    // accessibility bus) still runs in its namespace: end all of it.
    for (int tour = 0; tour < 50 && espace; ++tour) {
        // At most 50 sweeps, 50ms apart, about 2.5s.
        bool restants = false;
        for (const auto& entree : fs::directory_iterator("/proc")) {
            const std::string nom = entree.path().filename();
            // Only numeric /proc entries are processes.
            if (nom.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = std::atoi(nom.c_str());
            // The test itself is skipped; a process that vanished gives nullopt and never matches.
            if (pid == ::getpid() || espaceDe(pid) != espace) continue;
            // Only killed, never reaped here: a child reaped behind its owner's
            // back leaves the owner holding a number the system may give to
            // another process.
            ::kill(pid, SIGKILL);
            restants = true;
        }
        // A sweep that found nothing ends the loop.
        if (!restants) break;
        std::this_thread::sleep_for(pasAttente);
    }
    // Closing the descriptor releases the namespace's number.
    espace_.reset();
    // Once reaped, its number may already name another process.
    if (!porteRecoltee) {
        ::kill(porte_, SIGKILL);
        ::waitpid(porte_, &st, 0);
    }
    // Marks the session stopped: later calls return at once.
    porte_ = -1;
}

// The gate's /proc root shows its new root from outside, so the test can read and write the
// session's files; valid only while the gate runs.
std::string Session::vu(const std::string& chemin) const {
    return "/proc/" + std::to_string(porte_) + "/root" + chemin;
}

// False once the session has stopped, since espaceDe of an invalid descriptor is nullopt.
bool Session::contient(pid_t pid) const {
    const auto espace = espaceDe(espace_);
    return espace && espaceDe(pid) == espace;
}

// The static counter gives each program its own log within the test process: programme-1.log,
// programme-2.log, and so on.
Processus Session::lancer(const std::vector<std::string>& argv, const std::vector<std::string>& environnement) const {
    static int numero = 0;
    const std::string journal = bac_.racine() + "/programme-" + std::to_string(++numero) + ".log";
    auto args = argv;
    auto argp = pointeurs(args);
    auto env = environnement_;
    // An entry of the caller replaces the session's entry of the same name;
    // "NAME" alone removes it.
    for (const auto& e : environnement) {
        // "FOO=1" replaces the session's FOO; "FOO" alone has no '=', so its name is the whole
        // entry and it is only removed.
        const std::string nom = e.substr(0, e.find('='));
        std::erase_if(env, [&](const std::string& x) { return x.substr(0, x.find('=')) == nom; });
        if (e.find('=') != std::string::npos) env.push_back(e);
    }
    auto envp = pointeurs(env);
    // Aborts the test when the session never started or was stopped.
    if (!espace_) impossible("the session is not running");
    // Everything the child needs is copied into locals before the fork; the namespace descriptor
    // is inherited by the child.
    const int ns = espace_.get();
    const uid_t uid = bac_.uid();
    const std::string home = bac_.home();
    const std::vector<gid_t> groupes = options_.groupes;

    pid_t pid = ::fork();
    if (pid < 0) impossible("fork");
    if (pid == 0) {
        // Truncated, unlike the session's log: the number already makes each file unique.
        int log = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log < 0) echecEnfant("journal");
        ::dup2(log, 1);
        ::dup2(log, 2);
        // setns needs root, so it precedes the drop to the user.
        if (::setns(ns, CLONE_NEWNS) != 0) echecEnfant("setns");
        devenirUtilisateur(uid, groupes);
        if (::chdir(home.c_str()) != 0) echecEnfant("chdir");
        ::execve(argp[0], argp.data(), envp.data());
        echecEnfant("execve");
    }
    // The Processus pins the child right away.
    return Processus(pid, journal);
}

// Runs f in a forked child inside the namespace, as the user unless root; f's return is the exit
// status. The result is that status, or 128 plus the signal: SIGKILL gives 137.
int Session::executer(const std::function<int()>& f, bool root) const {
    if (!espace_) impossible("the session is not running");
    const int ns = espace_.get();
    auto env = environnement_;
    pid_t pid = ::fork();
    if (pid < 0) impossible("fork");
    if (pid == 0) {
        if (::setns(ns, CLONE_NEWNS) != 0) echecEnfant("setns");
        if (!root) devenirUtilisateur(bac_.uid(), options_.groupes);
        ::clearenv();
        for (auto& e : env) ::putenv(e.data());
        // _exit after f skips the exit handlers of the test's copied state.
        if (::chdir(bac_.home().c_str()) != 0) echecEnfant("chdir");
        ::_exit(f());
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    // Blocks until the child ends.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// 127 when /bin/sh cannot be run; commande is taken by reference, which holds because executer
// waits for the child.
int Session::shell(const std::string& commande, bool root) const {
    return executer(
        [&] {
            ::execl("/bin/sh", "sh", "-c", commande.c_str(), static_cast<char*>(nullptr));
            return 127;
        },
        root);
}

// The processes of the namespace owned by the user (the owner of their /proc folder), minus the
// gate, the sleeper, zombies and the session's bus daemon.
std::vector<pid_t> Session::processusUtilisateur() const {
    std::vector<pid_t> pids;
    const auto espace = espaceDe(espace_);
    if (!espace) return pids;
    for (const auto& entree : fs::directory_iterator("/proc")) {
        const std::string nom = entree.path().filename();
        if (nom.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::atoi(nom.c_str());
        if (pid == porte_ || pid == dormeur_ || espaceDe(pid) != espace) continue;
        struct stat st{};
        if (::stat(entree.path().c_str(), &st) != 0 || st.st_uid != bac_.uid()) continue;
        const std::string stat = lireFichier(entree.path().string() + "/stat");
        const auto fin = stat.rfind(')');
        // /proc/<pid>/stat reads "pid (comm) S ppid ...": the last ')' is searched because comm
        // may contain one, and the state letter sits two characters after it; "123 (sleep) S 45"
        // gives 'S'.
        if (fin == std::string::npos || fin + 2 >= stat.size() || stat[fin + 2] == 'Z') continue;
        // The session's bus stands for the desktop's session manager, which
        // the fixture keeps: its parent is the gate.
        if (stat.find(") S " + std::to_string(porte_) + " ") != std::string::npos &&
            lireFichier(entree.path().string() + "/comm").starts_with("dbus-daemon"))
            continue;
        // The match above needs the daemon to be sleeping (S) with the gate as parent.
        pids.push_back(pid);
    }
    return pids;
}

// One line per process, "pid: argv" with the NUL separators of cmdline turned into spaces.
std::string Session::decrireProcessus() const {
    std::string texte;
    for (pid_t pid : processusUtilisateur()) {
        std::string ligne = lireFichier("/proc/" + std::to_string(pid) + "/cmdline");
        for (char& c : ligne)
            if (c == '\0') c = ' ';
        texte += std::to_string(pid) + ": " + ligne + "\n";
    }
    return texte;
}

// Up to 100 rounds 50ms apart, about 5s, before it reports what survived.
void Session::deconnecter() {
    for (int tour = 0; tour < 100; ++tour) {
        auto pids = processusUtilisateur();
        if (pids.empty()) return;
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(pasAttente);
    }
    ADD_FAILURE() << "processes of the user outlived the log-out:\n" << decrireProcessus();
}

void Session::installer(const std::string& destination, const std::string& version) const {
    // The destination as seen from outside the session, through the gate's root.
    const std::string cible = vu(destination);
    std::error_code ec;
    // Missing parents are created as root; the loop below hands those in the home to the user.
    fs::create_directories(fs::path(cible).parent_path(), ec);
    // Folders made for it in the home belong to the user too, as if the user
    // had made them.
    for (fs::path p = fs::path(destination).parent_path(); p.string().size() > bac_.home().size() &&
                                                          p.string().starts_with(bac_.home() + "/");
         p = p.parent_path())
        if (::chown(vu(p.string()).c_str(), bac_.uid(), bac_.uid()) != 0) impossible("chown " + p.string());
    // cp -a keeps the bundle's modes; an ASSERT failure returns from installer at once.
    ASSERT_EQ(essai::shell("cp -a " + guillemets(paquetConstruit()) + " " + guillemets(cible)), 0);
    if (!version.empty()) {
        // The version replaces the text of the first <string> after the key: <string>1.0</string>
        // becomes <string>2.3</string>.
        const std::string info = cible + "/Contents/Info.plist";
        std::string texte = lireFichier(info);
        const std::string cle = "<key>CFBundleShortVersionString</key>";
        auto i = texte.find(cle);
        ASSERT_NE(i, std::string::npos);
        auto debut = texte.find("<string>", i) + std::strlen("<string>");
        auto fin = texte.find("</string>", debut);
        texte.replace(debut, fin - debut, version);
        // The plist is rewritten in place through the same outside path.
        std::ofstream(info, std::ios::trunc) << texte;
    }
    // Owned by the user from the nearest folder the test created down.
    ASSERT_EQ(essai::shell("chown -R " + std::to_string(bac_.uid()) + ":" + std::to_string(bac_.uid()) + " " +
                           guillemets(cible)),
              0);
}

// The bundle's executable, run inside the session as the user.
Processus Session::lancerFenetre(const std::string& paquet, const std::vector<std::string>& environnement) const {
    return lancer({paquet + "/Contents/MacOS/Orvane Agent"}, environnement);
}

// Lanceur::statut runs as the user inside the session; its value becomes the exit status, so only
// its low 8 bits come back.
int statutElement(const Session& session, const std::string& paquet) {
    return session.executer([&] { return static_cast<int>(Lanceur::statut(paquet, plistService)); });
}

// The child writes the error text into the pipe; nullopt on success, else that text, or "status N"
// when it is empty.
std::optional<std::string> enregistrerElement(const Session& session, const std::string& paquet) {
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) impossible("pipe");
    Fd lecture(tube[0]), ecriture(tube[1]);
    int r = session.executer([&] {
        auto erreur = Lanceur::enregistrer(paquet, plistService);
        if (!erreur) return 0;
        (void)!::write(ecriture.get(), erreur->data(), erreur->size());
        return 1;
    });
    // The parent's write end is closed after executer so lireTout sees end of stream instead of
    // waiting out its delay.
    ecriture.reset();
    std::string erreur = lireTout(lecture.get(), 2s);
    if (r == 0) return std::nullopt;
    return erreur.empty() ? "status " + std::to_string(r) : erreur;
}

// Runs the helper of the built bundle as the user in the session, with its output discarded; the
// result is its exit status.
int basculerElement(const Session& session, bool active) {
    return session.shell(guillemets(paquetConstruit() + "/Contents/Helpers/orvane-lanceur") + (active ? " enable " : " disable ") +
                         etiquetteService + " >/dev/null 2>&1");
}

// ---- what a window shows ------------------------------------------------------

bool Vue::etiquette(std::string_view texte) const {
    // Exact text matches only.
    for (const auto& e : etiquettes)
        if (e == texte) return true;
    return false;
}

bool Vue::bouton(std::string_view titre) const {
    for (const auto& b : boutons)
        if (b == titre) return true;
    return false;
}

// Used in failure messages: one bracketed line per label, then per button.
std::string Vue::decrire() const {
    std::string s = "labels:\n";
    for (const auto& e : etiquettes) s += "  [" + e + "]\n";
    s += "buttons:\n";
    for (const auto& b : boutons) s += "  [" + b + "]\n";
    return s;
}

namespace {

// The connection is kept as void*, and cast here.
GDBusConnection* bus(void* p) { return static_cast<GDBusConnection*>(p); }

// A synchronous call; nothing when it fails.
GVariant* appeler(GDBusConnection* c, const std::string& dest, const std::string& chemin, const char* interface,
                  const char* methode, GVariant* parametres, const char* type) {
    // No cancellable and no error: nullptr on failure or when the reply does not have type; the
    // caller unrefs the reply, and a floating parametres is consumed.
    return g_dbus_connection_call_sync(c, dest.c_str(), chemin.c_str(), interface, methode, parametres,
                                       type ? G_VARIANT_TYPE(type) : nullptr, G_DBUS_CALL_FLAGS_NONE, delaiAppelMs,
                                       nullptr, nullptr);
}

// A bus name and an object path name one accessible object.
struct Objet {
    std::string bus, chemin;
};

// Empty on failure, which parcourir treats as a leaf.
std::vector<Objet> enfants(GDBusConnection* c, const Objet& o) {
    std::vector<Objet> r;
    GVariant* v = appeler(c, o.bus, o.chemin, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
    if (!v) return r;
    GVariantIter* it = nullptr;
    g_variant_get(v, "(a(so))", &it);
    const gchar* b;
    const gchar* p;
    while (g_variant_iter_next(it, "(&s&o)", &b, &p)) r.push_back({b, p});
    g_variant_iter_free(it);
    g_variant_unref(v);
    return r;
}

// The &s string is borrowed from v, so it is copied before the unref; empty on failure.
std::string texteDe(GDBusConnection* c, const Objet& o, const char* interface, const char* methode) {
    GVariant* v = appeler(c, o.bus, o.chemin, interface, methode, nullptr, "(s)");
    if (!v) return {};
    const gchar* s;
    g_variant_get(v, "(&s)", &s);
    std::string r = s;
    g_variant_unref(v);
    return r;
}

// Properties.Get wraps the name in a variant; anything that is not a string gives an empty name.
std::string nomDe(GDBusConnection* c, const Objet& o) {
    GVariant* v = appeler(c, o.bus, o.chemin, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)");
    if (!v) return {};
    GVariant* interieur = nullptr;
    g_variant_get(v, "(v)", &interieur);
    std::string r = g_variant_is_of_type(interieur, G_VARIANT_TYPE_STRING) ? g_variant_get_string(interieur, nullptr) : "";
    g_variant_unref(interieur);
    g_variant_unref(v);
    return r;
}

// Only the first 32-bit word of the state set is read, and bit 30 of it; false when the call
// fails.
bool visible(GDBusConnection* c, const Objet& o) {
    GVariant* v = appeler(c, o.bus, o.chemin, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)");
    if (!v) return false;
    GVariantIter* it = nullptr;
    g_variant_get(v, "(au)", &it);
    guint32 mot = 0, premier = 0;
    bool lu = false;
    while (g_variant_iter_next(it, "u", &mot))
        if (!lu) {
            premier = mot;
            lu = true;
        }
    g_variant_iter_free(it);
    g_variant_unref(v);
    return (premier >> etatVisible) & 1u;
}

// The registry root's children are the applications; each one's bus name is mapped to a pid by the
// bus daemon, and the first that matches is returned.
std::optional<Objet> applicationDe(GDBusConnection* c, pid_t pid) {
    for (const Objet& app : enfants(c, {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"})) {
        GVariant* v = appeler(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetConnectionUnixProcessID", g_variant_new("(s)", app.bus.c_str()), "(u)");
        if (!v) continue;
        guint32 p = 0;
        g_variant_get(v, "(u)", &p);
        g_variant_unref(v);
        if (pid_t(p) == pid) return app;
    }
    return std::nullopt;
}

// One visible node, in the order parcourir met it.
struct Noeud {
    Objet objet;
    std::string role, nom;
    bool dansBouton = false;  // a part of a button, such as its label
    std::string titre;         // for a button: the text it shows
};

// Declared ahead because parcourir uses it.
bool estBouton(const std::string& role);

// Depth-first, parent before children; a hidden node is skipped with all of it below. The size
// limit is checked on entry, so one call may still add its whole child list past it.
void parcourir(GDBusConnection* c, const Objet& o, size_t profondeur, bool dansBouton, std::vector<Noeud>& sortie) {
    if (profondeur > profondeurMax || sortie.size() > noeudsMax) return;
    for (const Objet& e : enfants(c, o)) {
        if (!visible(c, e)) continue;
        // An index rather than a reference: the recursion's push_back may move the vector.
        const size_t indice = sortie.size();
        sortie.push_back({e, texteDe(c, e, "org.a11y.atspi.Accessible", "GetRoleName"), nomDe(c, e), dansBouton, {}});
        const bool bouton = estBouton(sortie[indice].role);
        parcourir(c, e, profondeur + 1, dansBouton || bouton, sortie);
        if (!bouton) continue;
        // What the user reads on a button is its label; its accessible name
        // may repeat it (a dialog's buttons are also labelled by it).
        sortie[indice].titre = sortie[indice].nom;
        // Nodes after indice are the button's own descendants, as its later siblings are not added
        // yet: the first label among them is the title, else its name.
        for (size_t i = indice + 1; i < sortie.size(); ++i)
            if (sortie[i].role == "label") {
                sortie[indice].titre = sortie[i].nom;
                break;
            }
    }
}

bool estBouton(const std::string& role) { return role.find("button") != std::string::npos; }

}  // namespace

Accessibilite::Accessibilite(const Session& session) : session_(session) {}

// The accessibility connection is released only when connecter made one.
Accessibilite::~Accessibilite() {
    if (a11y_) g_object_unref(bus(a11y_));
}

bool Accessibilite::connecter() {
    // The connection is made once and reused.
    if (a11y_) return true;
    if (session_.adresseBus().empty()) return false;
    // The session bus serves its user only: ask it for the accessibility
    // bus as that user; the accessibility bus itself lets the test in.
    const std::string reponse = session_.runtime() + "/adresse-a11y";
    // gdbus runs as the user inside the session, and its reply lands in the runtime folder.
    if (session_.shell("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus "
                       "--method org.a11y.Bus.GetAddress > " + guillemets(reponse) + " 2>/dev/null") != 0)
        return false;
    // ('unix:path=...',)
    std::string texte = sansFinDeLigne(lireFichier(reponse));
    // The address lies between the first and the last quote of the reply.
    auto debut = texte.find('\'');
    auto fin = texte.rfind('\'');
    if (debut == std::string::npos || fin <= debut) return false;
    const std::string adresse = texte.substr(debut + 1, fin - debut - 1);
    // As a client that authenticates itself and a message-bus connection, so it can call the
    // registry by name.
    const auto drapeaux = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    a11y_ = g_dbus_connection_new_for_address_sync(adresse.c_str(), drapeaux, nullptr, nullptr, nullptr);
    return a11y_ != nullptr;
}

// Walks the tree anew on each call: labels outside any button, and the title of each button.
std::optional<Vue> Accessibilite::vue(pid_t pid) {
    if (!connecter()) return std::nullopt;
    auto app = applicationDe(bus(a11y_), pid);
    if (!app) return std::nullopt;
    std::vector<Noeud> noeuds;
    parcourir(bus(a11y_), *app, 0, false, noeuds);
    Vue v;
    for (const Noeud& n : noeuds) {
        if (n.role == "label" && !n.dansBouton) v.etiquettes.push_back(n.nom);
        if (estBouton(n.role)) v.boutons.push_back(n.titre);
    }
    return v;
}

// Returns the last Vue read even when condition never held; a default Vue when none was ever read.
Vue Accessibilite::attendre(pid_t pid, const std::function<bool(const Vue&)>& condition,
                            std::chrono::milliseconds delai) {
    Vue derniere;
    attendreQue(
        [&] {
            auto v = vue(pid);
            if (!v) return false;
            derniere = *v;
            return condition(derniere);
        },
        delai);
    return derniere;
}

// Takes the first button with that title, or the last when dernier; presses it with action 0 and
// returns the action's own result.
bool Accessibilite::presser(pid_t pid, std::string_view titre, bool dernier) {
    if (!connecter()) return false;
    auto app = applicationDe(bus(a11y_), pid);
    if (!app) return false;
    std::vector<Noeud> noeuds;
    parcourir(bus(a11y_), *app, 0, false, noeuds);
    const Noeud* choisi = nullptr;
    for (const Noeud& n : noeuds) {
        if (!estBouton(n.role) || n.titre != titre) continue;
        choisi = &n;
        if (!dernier) break;
    }
    if (!choisi) return false;
    GVariant* v = appeler(bus(a11y_), choisi->objet.bus, choisi->objet.chemin, "org.a11y.atspi.Action", "DoAction",
                          g_variant_new("(i)", 0), "(b)");
    if (!v) return false;
    gboolean fait = false;
    g_variant_get(v, "(b)", &fait);
    g_variant_unref(v);
    return fait;
}

// ---- the X side ----------------------------------------------------------------

unsigned long fenetreDe(const Ecran& ecran, pid_t pid) {
    // The first window id xdotool prints; 0 when there is none or the command failed.
    std::istringstream ids(sortieDe("DISPLAY=" + ecran.display() + " xdotool search --onlyvisible --pid " +
                                    std::to_string(pid) + " 2>/dev/null"));
    unsigned long id = 0;
    ids >> id;
    return id;
}

// Captures the root window when tout, else the process's window; the old file is removed first so
// that only a new, non-empty one counts as success.
bool capturer(const Ecran& ecran, pid_t pid, const std::string& nom, bool tout) {
    const std::string chemin = dossierArtefacts() + "/" + nom + ".png";
    std::string fenetre = "root";
    if (!tout) {
        unsigned long id = fenetreDe(ecran, pid);
        if (id == 0) return false;
        fenetre = std::to_string(id);
    }
    ::unlink(chemin.c_str());
    essai::shell("DISPLAY=" + ecran.display() + " import -window " + fenetre + " " + guillemets(chemin) +
                 " >/dev/null 2>&1");
    struct stat st{};
    return ::stat(chemin.c_str(), &st) == 0 && st.st_size > 0;
}

// Focuses the window and waits for the focus before sending the key; false when the process shows
// no window.
bool taper(const Ecran& ecran, pid_t pid, const std::string& touche) {
    unsigned long id = fenetreDe(ecran, pid);
    if (id == 0) return false;
    return essai::shell("DISPLAY=" + ecran.display() + " xdotool windowfocus --sync " + std::to_string(id) +
                        " key " + guillemets(touche) + " >/dev/null 2>&1") == 0;
}

// False when xdotool finds no visible window of the process.
bool demanderFermeture(const Ecran& ecran, pid_t pid) {
    unsigned long id = fenetreDe(ecran, pid);
    return id != 0 && envoyerFermeture(ecran.display(), id);
}

}  // namespace essai
