/*
 * Starts child processes with posix_spawn, standard input from /dev/null and standard output and
 * error appended to a log file. Enfant owns one pid: it polls waitpid without blocking, caches the
 * exit status once reaped, and on destruction sends SIGTERM, then SIGKILL if needed. A move hands
 * the pid over, so only one object ever stops a given child. The free functions read the kernel's
 * /proc files for CPU ticks, live children and status fields.
 */
#include "bench/processus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "app/socket.h"
#include "platform/fd.h"

extern char** environ;

namespace Processus {

namespace {

using namespace std::chrono_literals;

// The char pointers point into argv's strings, which outlive the spawn; args[0] is used as a path
// with no PATH search.
pid_t demarrer(const std::vector<std::string>& argv, const std::string& journal) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in order, so fd 2 becomes a copy of the log already opened as fd 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int e = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // On failure the pid is -1, so the Enfant holding it never waits for or signals anything.
    return e == 0 ? pid : -1;
}

}  // namespace

Enfant::Enfant(const std::vector<std::string>& argv, const std::string& journal) : pid_(demarrer(argv, journal)) {}

// The source is left with -1 so its destructor does not stop the child now owned here.
Enfant::Enfant(Enfant&& o) noexcept : pid_(std::exchange(o.pid_, -1)), statut_(o.statut_) {}

Enfant& Enfant::operator=(Enfant&& o) noexcept {
    if (this != &o) {
        // The child this object held is stopped before the other's is taken.
        arreter();
        pid_ = std::exchange(o.pid_, -1);
        statut_ = o.statut_;
    }
    return *this;
}

Enfant::~Enfant() { arreter(); }

// A reaped child has pid_ set to -1, so every later call returns false.
bool Enfant::vivant() { return pid_ > 0 && attendre(0ms) == -1; }

int Enfant::attendre(std::chrono::milliseconds delai) {
    // Once reaped, or never started, this returns the cached status (-1 if none).
    if (pid_ <= 0) return statut_;
    auto fin = std::chrono::steady_clock::now() + delai;
    for (;;) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            // A child killed by SIGTERM (15) gives 143.
            statut_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            pid_ = -1;
            return statut_;
        }
        // Checked after one waitpid, so a zero delay still polls once.
        if (std::chrono::steady_clock::now() >= fin) return -1;
        std::this_thread::sleep_for(5ms);
    }
}

void Enfant::arreter() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (attendre(3s) == -1) {
        ::kill(pid_, SIGKILL);
        attendre(10s);
    }
}

int executer(const std::vector<std::string>& argv, const std::string& journal) {
    Enfant e(argv, journal);
    if (e.pid() <= 0) return -1;
    // If it still runs after two minutes this returns -1 and the destructor then stops it.
    return e.attendre(std::chrono::minutes(2));
}

bool attendreSocket(const std::string& chemin, std::chrono::milliseconds delai) {
    auto fin = std::chrono::steady_clock::now() + delai;
    for (;;) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd && connecterUnix(fd.get(), chemin) == 0) return true;
        if (std::chrono::steady_clock::now() >= fin) return false;
        std::this_thread::sleep_for(10ms);
    }
}

std::uint64_t tempsCpu(pid_t pid, bool avecEnfants) {
    std::string stat = lireFichier("/proc/" + std::to_string(pid) + "/stat");
    // The command name may hold spaces and parentheses: count from the last ')'.
    auto fin = stat.rfind(')');
    if (fin == std::string::npos) return 0;
    // Skipping ") " makes the first token field 3, the state.
    std::istringstream champs(stat.substr(fin + 2));
    std::string champ;
    std::uint64_t utime = 0, stime = 0, cutime = 0, cstime = 0;
    // Fields 3.. follow the name; utime is field 14.
    for (int numero = 3; numero <= 17 && champs >> champ; ++numero) {
        if (numero == 14) utime = std::stoull(champ);
        if (numero == 15) stime = std::stoull(champ);
        if (numero == 16) cutime = std::stoull(champ);
        if (numero == 17) cstime = std::stoull(champ);
    }
    // cutime and cstime only hold children that were waited for.
    return utime + stime + (avecEnfants ? cutime + cstime : 0);
}

std::uint64_t ticksParSeconde() { return std::uint64_t(::sysconf(_SC_CLK_TCK)); }

bool aDesEnfants(pid_t pid) {
    std::string p = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    // The file lists child pids separated by spaces; any digit means at least one, and an
    // unreadable file reads as empty, giving false.
    return lireFichier(p).find_first_of("0123456789") != std::string::npos;
}

long statutKo(pid_t pid, const std::string& nom) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string ligne;
    while (std::getline(f, ligne))
        if (ligne.starts_with(nom + ":")) return std::stol(ligne.substr(nom.size() + 1));
    return -1;
}

std::string lireFichier(const std::string& chemin) {
    std::ifstream f(chemin);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace Processus
