#include "tools/lanceur/lancement.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace Lanceur {

namespace {

// Status of a child that could not become the job (never seen by anyone but
// the supervisor, which reports the errno it was sent instead).
constexpr int statutEchecExec = 127;

// dup2 unless the descriptor is already in place, where dup2 would leave
// close-on-exec set and the job would start without it.
void placer(int fd, int cible) {
    if (fd == cible)
        ::fcntl(fd, F_SETFD, 0);
    else
        ::dup2(fd, cible);
}

}  // namespace

std::optional<Enfant> lancer(const Definition& d, int journal, std::string* erreur) {
    auto echec = [&](std::string raison) -> std::optional<Enfant> {
        if (erreur) *erreur = std::move(raison);
        return std::nullopt;
    };
    // Everything the child needs is ready before fork: after it, the child of
    // a threaded process may only make async-signal-safe calls.
    std::vector<std::string> copie = d.arguments;
    std::vector<char*> argv;
    for (std::string& a : copie) argv.push_back(a.data());
    argv.push_back(nullptr);
    Fd nul(::open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!nul) return echec(std::string("cannot open /dev/null: ") + std::strerror(errno));
    const int sortie = journal >= 0 ? journal : nul.get();
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) return echec(std::string("pipe: ") + std::strerror(errno));
    Fd lecture(tube[0]), ecriture(tube[1]);
    const pid_t superviseur = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) return echec(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The supervisor may have died before the line above took effect.
        if (::getppid() != superviseur) ::_exit(statutEchecExec);
        sigset_t vide;
        sigemptyset(&vide);
        ::sigprocmask(SIG_SETMASK, &vide, nullptr);
        // The only disposition the supervisor changes; exec keeps ignored ones.
        ::signal(SIGPIPE, SIG_DFL);
        placer(nul.get(), STDIN_FILENO);
        placer(sortie, STDOUT_FILENO);
        placer(sortie, STDERR_FILENO);
        if (::chdir("/") != 0) {
            // "/" is always there; a failure would only change relative paths.
        }
        // Nothing the supervisor inherited from the session that started it
        // reaches a job that lives as long as the session.
        ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
        ::execv(d.programme.c_str(), argv.data());
        int e = errno;
        [[maybe_unused]] ssize_t n = ::write(ecriture.get(), &e, sizeof e);
        ::_exit(statutEchecExec);
    }
    ecriture.reset();
    // Closed by a successful exec, or carrying the errno of a failed one.
    int e = 0;
    ssize_t n;
    do n = ::read(lecture.get(), &e, sizeof e);
    while (n < 0 && errno == EINTR);
    if (n == ssize_t(sizeof e)) {
        ::waitpid(pid, nullptr, 0);
        return echec("cannot start " + d.programme + ": " + std::strerror(e));
    }
    // Through syscall(): this glibc's header declares the wrapper without C linkage.
    Fd pidfd(int(::syscall(SYS_pidfd_open, pid, 0)));  // close-on-exec by nature
    if (!pidfd) {
        int raison = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return echec(std::string("pidfd_open: ") + std::strerror(raison));
    }
    return Enfant{pid, std::move(pidfd)};
}

void signaler(pid_t pid, int signal) {
    if (pid <= 0) return;
    if (::kill(-pid, signal) != 0) ::kill(pid, signal);
}

Fd ouvrirJournal(const std::string& chemin, std::string* erreur) {
    struct stat st{};
    if (::lstat(chemin.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > journalMax)
        ::rename(chemin.c_str(), (chemin + ".1").c_str());
    Fd fd(::open(chemin.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600));
    if (!fd && erreur) *erreur = "cannot open the log " + chemin + ": " + std::strerror(errno);
    return fd;
}

}  // namespace Lanceur
