/*
 * Runs a program named by an absolute path with posix_spawn and waits for it. executer reads the
 * program's standard output through a pipe and sends its errors to /dev/null. It returns that
 * output only when the program exits with status 0 and the output stays within sortieMax.
 * lancerSilencieux points all three standard streams at /dev/null and returns the exit status.
 * Both build their argument vector with argv, start the child with Attributs and Actions, and reap
 * it with attendre, which turns a signal or a failed wait into -1.
 */
#include "update/processus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"

extern char** environ;

namespace MiseAJour {

namespace {

constexpr int sortieStandard = 1;
constexpr int erreurStandard = 2;
constexpr int entreeStandard = 0;

// The child starts with no blocked signal and SIGPIPE at its default, whatever
// the caller's threads have set up.
struct Attributs {
    posix_spawnattr_t a;
    bool ok;
    Attributs() {
        ok = posix_spawnattr_init(&a) == 0;
        if (!ok) return;
        sigset_t vide, defaut;
        sigemptyset(&vide);
        sigemptyset(&defaut);
        sigaddset(&defaut, SIGPIPE);
        ok = posix_spawnattr_setsigmask(&a, &vide) == 0 && posix_spawnattr_setsigdefault(&a, &defaut) == 0 &&
             posix_spawnattr_setflags(&a, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~Attributs() { posix_spawnattr_destroy(&a); }
    Attributs(const Attributs&) = delete;
    Attributs& operator=(const Attributs&) = delete;
};

struct Actions {
    posix_spawn_file_actions_t a;
    bool ok;
    Actions() { ok = posix_spawn_file_actions_init(&a) == 0; }
    ~Actions() { posix_spawn_file_actions_destroy(&a); }
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;
};

// Points into chemin and the arguments without copying, so they must outlive the spawn. The
// program's own path becomes argv[0] and a null pointer ends the list, e.g. ("/x", {"detach",
// "p"}) gives {"/x", "detach", "p", null}.
std::vector<char*> argv(const std::string& chemin, const std::vector<std::string>& arguments) {
    std::vector<char*> v;
    v.push_back(const_cast<char*>(chemin.c_str()));
    for (const auto& a : arguments) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

// The exit status, or -1 for a signal or a failed wait.
int attendre(pid_t pid) {
    int etat = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &etat, 0);
        if (r == pid) break;
        // Only an interrupted wait is retried; any other failure, including a pid other than the
        // child's, ends in -1.
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
    return WIFEXITED(etat) ? WEXITSTATUS(etat) : -1;
}

bool nonAbsolu(const std::string& chemin) { return chemin.empty() || chemin.front() != '/'; }

}  // namespace

std::optional<std::string> executer(const std::string& chemin, const std::vector<std::string>& arguments) {
    if (nonAbsolu(chemin)) return std::nullopt;
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) return std::nullopt;
    Fd lecture(tube[0]), ecriture(tube[1]);

    Attributs attributs;
    Actions actions;
    if (!attributs.ok || !actions.ok) return std::nullopt;
    // dup2 clears close-on-exec on the copy; every other descriptor of ours
    // is close-on-exec, so the program inherits nothing else.
    if (posix_spawn_file_actions_adddup2(&actions.a, ecriture.get(), sortieStandard) != 0 ||
        posix_spawn_file_actions_addopen(&actions.a, erreurStandard, "/dev/null", O_WRONLY, 0) != 0)
        return std::nullopt;
    auto v = argv(chemin, arguments);
    pid_t pid = -1;
    if (posix_spawn(&pid, chemin.c_str(), &actions.a, &attributs.a, v.data(), environ) != 0) return std::nullopt;
    // The parent's write end must close here: read sees end of file only once every write end is
    // closed, so the child's exit alone would not end the loop below.
    ecriture.reset();

    std::string sortie;
    bool tropLong = false;
    char tampon[8192];
    for (;;) {
        ssize_t n = ::read(lecture.get(), tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past the limit the output is drained, not kept, so the program can finish.
        if (sortie.size() + size_t(n) > sortieMax) tropLong = true;
        if (!tropLong) sortie.append(tampon, size_t(n));
    }
    lecture.reset();
    int statut = attendre(pid);
    // A nonzero status, a signal and an overflow all give nullopt; a clean exit with no output
    // gives an empty string.
    if (statut != 0 || tropLong) return std::nullopt;
    return sortie;
}

int lancerSilencieux(const std::string& chemin, const std::vector<std::string>& arguments) {
    if (nonAbsolu(chemin)) return -1;
    Attributs attributs;
    Actions actions;
    if (!attributs.ok || !actions.ok) return -1;
    if (posix_spawn_file_actions_addopen(&actions.a, entreeStandard, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(&actions.a, sortieStandard, "/dev/null", O_WRONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(&actions.a, erreurStandard, "/dev/null", O_WRONLY, 0) != 0)
        return -1;
    auto v = argv(chemin, arguments);
    pid_t pid = -1;
    if (posix_spawn(&pid, chemin.c_str(), &actions.a, &attributs.a, v.data(), environ) != 0) return -1;
    // A -1 from a refused path or a failed spawn cannot be told apart from a child killed by a
    // signal.
    return attendre(pid);
}

}  // namespace MiseAJour
