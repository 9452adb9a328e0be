/*
 * Test support that runs the built bundle's executable inside throwaway sandboxes, one per fake
 * account. DossierTemporaire and InstallationRacine own scratch directories and delete them on
 * destruction. Bac builds an empty home and a copy of /etc/passwd for one uid, and lancerService
 * forks a child that bind-mounts that copy in a private mount namespace, drops to the uid and logs
 * to a file. Processus holds the child's pid and a pidfd, caches its exit status and kills and
 * reaps it when destroyed. The remaining helpers connect to a Unix socket under another uid, and
 * send and read with deadlines.
 */
#include "tests/support/bac.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/socket.h"

#ifndef ORVANE_PAQUET_ESSAI
#error "ORVANE_PAQUET_ESSAI must name the built bundle"
#endif

namespace fs = std::filesystem;

// Used by lancer when no environment is given, and copied by lancerService as the base
// environment.
extern char** environ;

namespace essai {

// The macro is fixed at compile time; the #error above stops the build when it is missing.
std::string paquetConstruit() { return ORVANE_PAQUET_ESSAI; }
std::string executableConstruit() { return paquetConstruit() + "/Contents/MacOS/Orvane Agent"; }

// mkdtemp replaces the trailing XXXXXX in place and creates the directory with mode 0700, so the
// test aborts rather than run without its sandbox.
DossierTemporaire::DossierTemporaire(std::string_view prefixe) {
    std::string modele = "/tmp/" + std::string(prefixe) + "XXXXXX";
    if (!::mkdtemp(modele.data())) std::abort();
    // Traversable by the throwaway users.
    ::chmod(modele.c_str(), 0755);
    chemin_ = modele;
}

// Errors are swallowed through ec. Directories are reopened to 0755 so remove_all can delete their
// entries. Symlinked directories are skipped so chmod never acts on a target outside the tree.
DossierTemporaire::~DossierTemporaire() {
    std::error_code ec;
    // Undo any read-only bits the test left before removing.
    for (auto it = fs::recursive_directory_iterator(chemin_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(chemin_, ec);
}

// The bundle is copied with cp -a, which keeps modes and ownership. A failed copy is recorded as a
// non-fatal test failure, not an abort.
InstallationRacine::InstallationRacine(const std::string& source, const std::string& nom) : nom_(nom) {
    std::string modele = "/opt/orvane-essai-XXXXXX";
    fs::create_directories("/opt");
    if (!::mkdtemp(modele.data())) std::abort();
    ::chmod(modele.c_str(), 0755);
    dossier_ = modele;
    EXPECT_EQ(shell("cp -a '" + source + "' '" + paquet() + "'"), 0);
}

InstallationRacine::~InstallationRacine() {
    std::error_code ec;
    fs::remove_all(dossier_, ec);
}

// The chown loop climbs from home_ up to, but not including, the sandbox root. For example, with
// root /tmp/xY and suffix "/a", it chowns /tmp/xY/home/a and then /tmp/xY/home, and stops at
// /tmp/xY because that path is no longer longer than the root.
Bac::Bac(uid_t uid, std::string_view suffixeHome) : uid_(uid) {
    // A new account's home: empty. What the program needs in it, the
    // program makes.
    home_ = dossier_.chemin() + "/home" + std::string(suffixeHome);
    fs::create_directories(home_);
    for (auto p = fs::path(home_); p.string().size() > dossier_.chemin().size(); p = p.parent_path())
        if (::chown(p.c_str(), uid, uid) != 0) std::abort();

    passwd_ = dossier_.chemin() + "/passwd";
    std::ifstream source("/etc/passwd");
    std::ostringstream copie;
    std::string ligne;
    // Only the third colon-separated field is compared, as text, so the appended line becomes the
    // sole entry for this uid.
    while (std::getline(source, ligne)) {
        // Drop any entry of the same uid, keep the rest.
        std::istringstream champs(ligne);
        std::string nom, x, u;
        std::getline(champs, nom, ':');
        std::getline(champs, x, ':');
        std::getline(champs, u, ':');
        if (u == std::to_string(uid)) continue;
        copie << ligne << '\n';
    }
    // Line layout is name:x:uid:gid:(empty comment):home:shell, with the gid equal to the uid.
    copie << (uid == 0 ? "root" : "orvane-essai") << ":x:" << uid << ':' << uid << "::" << home_ << ":/bin/sh\n";
    std::ofstream(passwd_) << copie.str();
}

// Tag constructor that only records an existing account. It creates no home directory and writes
// no passwd copy.
Bac::Bac(Compte, uid_t uid, std::string home) : uid_(uid), home_(std::move(home)) {}

Bac Bac::compte(uid_t uid, std::string home) { return Bac(Compte{}, uid, std::move(home)); }

std::string Bac::dossierGroupe() const { return home_ + "/Library/Group Containers/QK7H4Z2M9W.com.quaderlin.orvane"; }
// Every component from the group directory up to, but excluding, home_ is set to 0700 and owned by
// the uid. Home itself keeps its own mode.
void Bac::creerDossierGroupe() const {
    fs::create_directories(dossierGroupe());
    for (auto p = fs::path(dossierGroupe()); p != fs::path(home_); p = p.parent_path())
        if (::chmod(p.c_str(), 0700) != 0 || ::chown(p.c_str(), uid_, uid_) != 0) std::abort();
}

std::string Bac::socket() const { return dossierGroupe() + "/agent.sock"; }
std::string Bac::verrou() const { return dossierGroupe() + "/agent.lock"; }

// The pidfd refers to this exact process, so later signals cannot reach an unrelated process that
// reused the pid. If pidfd_open fails, signaler refuses and arreter only waits.
Processus::Processus(pid_t pid, std::string journal, std::string sortie)
    : pid_(pid),
      pidfd_(int(::syscall(SYS_pidfd_open, pid, 0))),
      journal_(std::move(journal)),
      sortie_(std::move(sortie)) {}

// The source is left with pid -1, so its destructor neither signals nor waits.
Processus::Processus(Processus&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), pidfd_(std::move(o.pidfd_)), journal_(std::move(o.journal_)), sortie_(std::move(o.sortie_)),
      statut_(o.statut_) {}

// The child currently held is killed and reaped before the other one is taken over.
Processus& Processus::operator=(Processus&& o) noexcept {
    if (this != &o) {
        arreter();
        pid_ = std::exchange(o.pid_, -1);
        pidfd_ = std::move(o.pidfd_);
        journal_ = std::move(o.journal_);
        sortie_ = std::move(o.sortie_);
        statut_ = o.statut_;
    }
    return *this;
}

Processus::~Processus() { arreter(); }

// Polls waitpid without blocking every 10 ms. The result is the exit code, or 128 plus the signal
// (SIGKILL 9 gives 137). It returns -1 while the child still runs at the deadline, and -2 when the
// pid is not our child. Final results are cached because a reaped pid cannot be waited for again.
int Processus::attendre(std::chrono::milliseconds delai) {
    if (statut_) return *statut_;
    if (pid_ < 0) return -1;
    auto fin = std::chrono::steady_clock::now() + delai;
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            statut_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return *statut_;
        }
        if (r < 0 && errno == ECHILD) {
            statut_ = -2;
            return *statut_;
        }
        if (std::chrono::steady_clock::now() >= fin) return -1;
        std::this_thread::sleep_for(10ms);
    }
}

// A zero timeout makes one non-blocking waitpid, which also reaps the child if it has just exited.
bool Processus::vivant() { return pid_ >= 0 && attendre(0ms) == -1; }

bool Processus::signaler(int sig) {
    if (pid_ < 0 || statut_ || !pidfd_) return false;
    return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0) == 0;
}

// After SIGKILL the wait reaps the child so it does not linger as a zombie.
void Processus::arreter() {
    if (pid_ >= 0 && !statut_) {
        if (pidfd_) ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
        attendre(10s);
    }
}

// A missing or unreadable file yields an empty string.
std::string lireFichier(const std::string& chemin) {
    std::ifstream f(chemin);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Called only in a forked child, where fd 2 may already be the log. _exit skips atexit handlers
// and the stdio buffers copied from the parent.
[[noreturn]] void echecEnfant(const char* quoi) {
    dprintf(2, "essai: %s: %s\n", quoi, std::strerror(errno));
    ::_exit(127);
}

std::string Processus::journal() const { return lireFichier(journal_); }

std::string Processus::sortie() const { return sortie_.empty() ? std::string() : lireFichier(sortie_); }

// The whole log is reread every 20 ms, so the text may be split across writes.
bool Processus::attendreJournal(std::string_view texte, std::chrono::milliseconds delai) const {
    auto fin = std::chrono::steady_clock::now() + delai;
    for (;;) {
        if (journal().find(texte) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= fin) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// posix_spawn does no PATH search, so args[0] must be a path and args must not be empty. Standard
// output goes to sorties.sortie, else the journal, else /dev/null. The journal is opened before
// being duplicated onto stdout, and erreurAvecSortie finally points stderr at whatever stdout
// became. An empty env inherits environ.
Processus lancer(const std::vector<std::string>& args, const std::vector<std::string>& env, const Sorties& sorties) {
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int ajout = O_WRONLY | O_CREAT | O_APPEND;
    if (!sorties.journal.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, sorties.journal.c_str(), ajout, 0644);
    if (sorties.sortie >= 0)
        posix_spawn_file_actions_adddup2(&actions, sorties.sortie, STDOUT_FILENO);
    else if (!sorties.journal.empty())
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (sorties.erreurAvecSortie) posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int r = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(r);
        return Processus();
    }
    return Processus(pid, sorties.journal);
}

Processus lancerService(const Bac& bac, const Options& options) {
    // The counter keeps file names distinct within the test process: the third call logs to
    // processus-3.log, with .out and .in beside it.
    static int numero = 0;
    std::string journal = bac.racine() + "/processus-" + std::to_string(++numero) + ".log";
    std::string sortie = options.sortieSeparee ? journal + ".out" : std::string();
    std::string entree;
    if (options.entree) {
        entree = journal + ".in";
        // The input is written before fork so the child can open it as standard input.
        std::ofstream(entree, std::ios::binary) << *options.entree;
    }
    std::vector<std::string> environnement;
    // An added NAME=value takes the place of the inherited one.
    auto nomme = [&](const std::string& e) {
        for (const auto& v : options.environnement)
            if (auto egal = v.find('='); egal != std::string::npos && e.compare(0, egal + 1, v, 0, egal + 1) == 0)
                return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!nomme(*e)) environnement.emplace_back(*e);
    for (const auto& v : options.environnement) environnement.push_back(v);
    std::vector<char*> envp;
    for (auto& v : environnement) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string executable = options.executable.empty() ? executableConstruit() : options.executable;
    std::vector<std::string> args{executable};
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The argument and environment arrays are built before fork, so the child only redirects,
    // mounts, drops privileges and execs.
    pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        // Descriptors are redirected first so that every later failure is reported in the log.
        // O_CLOEXEC closes only the original descriptor at exec; the dup2 copies stay open.
        int log = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log < 0) echecEnfant("journal");
        ::dup2(log, 2);
        if (!sortie.empty()) {
            int out = ::open(sortie.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out < 0) echecEnfant("sortie");
            ::dup2(out, 1);
        } else {
            ::dup2(log, 1);
        }
        if (!entree.empty()) {
            int in = ::open(entree.c_str(), O_RDONLY | O_CLOEXEC);
            if (in < 0) echecEnfant("entree");
            ::dup2(in, 0);
        }
        // The root is made recursively private before the bind mount, otherwise the passwd bind
        // could propagate to the host namespace. Mounting needs root, so it happens before
        // privileges are dropped.
        if (::unshare(CLONE_NEWNS) != 0) echecEnfant("unshare");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) echecEnfant("mount private");
        if (::mount(bac.passwd().c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) echecEnfant("mount passwd");
        // Keep the log on standard error where the test reads it.
        struct stat st{};
        // A 64k tmpfs is mounted only when that directory exists.
        if (::stat("/run/systemd/journal", &st) == 0 &&
            ::mount("tmpfs", "/run/systemd/journal", "tmpfs", 0, "size=64k") != 0)
            echecEnfant("mount journal");
        // The pair is the soft and hard limit, in that order.
        if (options.limiteFichiers) {
            rlimit lim{options.limiteFichiers->first, options.limiteFichiers->second};
            if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) echecEnfant("setrlimit");
        }
        if (options.masque) ::umask(*options.masque);
        // Supplementary groups and gid are dropped before the uid, because after setresuid the
        // process could no longer change them.
        if (bac.uid() != 0 && !options.root) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(bac.uid(), bac.uid(), bac.uid()) != 0 ||
                ::setresuid(bac.uid(), bac.uid(), bac.uid()) != 0)
                echecEnfant("setresuid");
        }
        ::execve(argv[0], argv.data(), envp.data());
        echecEnfant("execve");
    }
    return Processus(pid, journal, sortie);
}

// argv.at(0) throws on an empty argv. Standard output always goes to its own file, so it can be
// read apart from the log.
Processus lancerComme(const Bac& bac, std::vector<std::string> argv, Options options) {
    options.executable = argv.at(0);
    options.arguments.assign(argv.begin() + 1, argv.end());
    options.sortieSeparee = true;
    return lancerService(bac, options);
}

// A timeout is recorded as a test failure, but the process is still returned for inspection.
Processus lancerServicePret(const Bac& bac, const Options& options) {
    Processus p = lancerService(bac, options);
    bool pret = p.attendreJournal("a l'ecoute", 30s);
    EXPECT_TRUE(pret) << "the service did not start listening; log:\n" << p.journal();
    return p;
}

// The child switches to uid before connecting, so each connection is made with that uid's
// credentials, and then passes the sockets back over the socketpair. Exit codes 1, 2 and 3 mark
// the failing step, but the parent ignores them: a failure only shows as fewer or no descriptors.
std::vector<Fd> connecterPlusieursComme(uid_t uid, const std::string& chemin, size_t n) {
    int paire[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paire) != 0) return {};
    Fd moi(paire[0]), lui(paire[1]);
    pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        if (uid != ::getuid()) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
                ::_exit(1);
        }
        std::vector<int> fds;
        for (size_t i = 0; i < n; ++i) {
            int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            // The zero-initialised address plus a copy of at most size-1 bytes keeps sun_path
            // terminated.
            std::strncpy(a.sun_path, chemin.c_str(), sizeof a.sun_path - 1);
            if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(2);
            fds.push_back(s);
        }
        ::_exit(envoyerDescripteurs(lui.get(), fds) ? 0 : 3);
    }
    // The parent closes its copy of the child's end, otherwise the receive loop would never see
    // end-of-stream once the child exits.
    lui.reset();
    // Message after message until the child's end closes its side.
    std::vector<Fd> recus;
    for (auto lot = recevoirDescripteurs(moi.get()); !lot.empty(); lot = recevoirDescripteurs(moi.get()))
        for (Fd& fd : lot) recus.push_back(std::move(fd));
    int st;
    ::waitpid(pid, &st, 0);
    return recus;
}

// Returns an empty Fd when the connection or its transfer failed.
Fd connecterComme(uid_t uid, const std::string& chemin) {
    auto fds = connecterPlusieursComme(uid, chemin, 1);
    return fds.empty() ? Fd() : std::move(fds.front());
}

// Reads until the peer closes, an error occurs or the deadline passes, recomputing the remaining
// time on each pass. The caller cannot tell a timeout from end-of-stream.
std::string lireTout(int fd, std::chrono::milliseconds delai) {
    std::string recu;
    auto fin = std::chrono::steady_clock::now() + delai;
    for (;;) {
        auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
        if (reste.count() <= 0) return recu;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, int(reste.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return recu;
        char tampon[4096];
        ssize_t n = ::read(fd, tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return recu;
        recu.append(tampon, size_t(n));
    }
}

std::string echanger(int fd, std::string_view envoi, std::chrono::milliseconds delai) {
    size_t fait = 0;
    while (fait < envoi.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would kill the
        // test. On error, sending stops and whatever arrives is still read.
        ssize_t n = ::send(fd, envoi.data() + fait, envoi.size() - fait, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        fait += size_t(n);
    }
    return lireTout(fd, delai);
}

// Returns -1 when the shell did not exit normally, for example when it was killed by a signal.
int shell(const std::string& commande) {
    int st = std::system(commande.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace essai
