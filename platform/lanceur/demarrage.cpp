#include "platform/lanceur/demarrage.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/fd.h"
#include "platform/lanceur/autostart.h"
#include "platform/lanceur/inscriptions.h"
#include "platform/lanceur/protocole.h"

namespace Lanceur {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view cheminDansPaquet = "/Contents/Helpers/orvane-lanceur";
// A supervisor answers within milliseconds; this covers a loaded machine and
// one that waits for the jobs a killed predecessor left.
constexpr auto delaiDemarrage = 20s;
constexpr auto pas = 50ms;
// A new supervisor may find the previous one still ending (it holds its lock
// until it is gone): it then exits, and is started again.
constexpr int essaisMax = 4;
// The supervisor's own messages; started afresh when it grew past this.
constexpr off_t journalMax = 1 << 20;

struct Lance {
    Fd pidfd;  // invalid when the process was already gone
};

// Starts programme in a session of its own, not a child of this process (the
// window may end long before it), with the standard streams on journal.
// Only async-signal-safe calls after fork: the caller may have threads.
std::optional<Lance> lancerDetache(const std::string& programme, const std::string& journal, std::string* erreur) {
    struct stat st{};
    const int tronquer = ::stat(journal.c_str(), &st) == 0 && st.st_size > journalMax ? O_TRUNC : O_APPEND;
    Fd sortie(::open(journal.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | tronquer, 0600));
    if (!sortie) {
        *erreur = "cannot open " + journal + ": " + std::strerror(errno);
        return std::nullopt;
    }
    Fd vide(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!vide) {
        *erreur = std::string("cannot open /dev/null: ") + std::strerror(errno);
        return std::nullopt;
    }
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) {
        *erreur = std::string("pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    Fd lecture(tube[0]), ecriture(tube[1]);
    char* const argv[] = {const_cast<char*>(programme.c_str()), nullptr};

    const pid_t intermediaire = ::fork();
    if (intermediaire < 0) {
        *erreur = std::string("fork: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (intermediaire == 0) {
        ::setsid();
        const pid_t pid = ::fork();
        if (pid != 0) {
            // The grandchild's number, or -1: the caller pins it with a pidfd.
            (void)!::write(ecriture.get(), &pid, sizeof pid);
            ::_exit(pid < 0 ? 1 : 0);
        }
        sigset_t aucun;
        sigemptyset(&aucun);
        ::sigprocmask(SIG_SETMASK, &aucun, nullptr);
        for (int s : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
        if (::dup2(vide.get(), 0) < 0 || ::dup2(sortie.get(), 1) < 0 || ::dup2(sortie.get(), 2) < 0) ::_exit(127);
        // Nothing of the caller's leaks into a process that outlives it.
        ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
        ::execv(argv[0], argv);
        const int code = errno;
        (void)!::write(ecriture.get(), &code, sizeof code);
        ::_exit(127);
    }
    ecriture.reset();
    int statut = 0;
    while (::waitpid(intermediaire, &statut, 0) < 0 && errno == EINTR) {
    }
    pid_t pid = -1;
    int code = 0;
    ssize_t n;
    do n = ::read(lecture.get(), &pid, sizeof pid);
    while (n < 0 && errno == EINTR);
    if (n != ssize_t(sizeof pid) || pid <= 0) {
        *erreur = "cannot start " + programme + ": fork failed";
        return std::nullopt;
    }
    // End of file once the program runs; an error number when exec failed.
    do n = ::read(lecture.get(), &code, sizeof code);
    while (n < 0 && errno == EINTR);
    if (n == ssize_t(sizeof code)) {
        *erreur = "cannot start " + programme + ": " + std::strerror(code);
        return std::nullopt;
    }
    return Lance{Fd(int(::syscall(SYS_pidfd_open, pid, 0)))};
}

bool repond(const Lieu& lieu) {
    std::string reponse;
    return demander(lieu, demandeListe, &reponse, nullptr) == Joignable::oui;
}

bool fini(const Fd& pidfd) {
    if (!pidfd) return true;
    pollfd p{pidfd.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

}  // namespace

std::string superviseurDe(const std::string& paquet) { return paquet + std::string(cheminDansPaquet); }

std::optional<std::string> assurerSuperviseur(const std::string& paquet, const Lieu& lieu) {
    char* r = ::realpath(paquet.c_str(), nullptr);
    if (!r) return "the application bundle " + paquet + " cannot be found: " + std::strerror(errno);
    const std::string programme = superviseurDe(r);
    std::free(r);
    if (::access(programme.c_str(), X_OK) != 0)
        return "the launch service is missing from the application bundle (" + programme +
               "): " + std::strerror(errno);

    std::string erreur;
    if (!installerAutostart(programme, nullptr, &erreur))
        return "the launch service cannot be set to start with the session: " + erreur;
    if (repond(lieu)) return std::nullopt;

    if (!preparer(lieu, &erreur)) return erreur;
    const std::string journal = lieu.journalSuperviseur();
    const auto limite = std::chrono::steady_clock::now() + delaiDemarrage;
    for (int essai = 0; essai < essaisMax && std::chrono::steady_clock::now() < limite; ++essai) {
        auto lance = lancerDetache(programme, journal, &erreur);
        if (!lance) return erreur;
        while (std::chrono::steady_clock::now() < limite) {
            if (repond(lieu)) return std::nullopt;
            if (fini(lance->pidfd)) break;
            std::this_thread::sleep_for(pas);
        }
        // Another one may have come up meanwhile.
        if (repond(lieu)) return std::nullopt;
    }
    return "the launch service did not start; its messages are in " + journal;
}

std::optional<std::string> retirerSiPlusRien(const Lieu& lieu) {
    std::string erreur;
    auto inscriptions = lireInscriptions(lieu, &erreur);
    if (!inscriptions) return erreur;
    if (!inscriptions->empty()) return std::nullopt;
    return retirerAutostart();
}

}  // namespace Lanceur
