// A process of the user that holds the stand-in client while it connects:
// it starts the client with a pipe for standard input, waits until the
// client runs its own executable (blocked reading that pipe), does what its
// mode says, then passes its own standard input on to the client and waits
// for it. The client's standard output is this program's.
//
//   orvane-traceur-essai attache EXECUTABLE ARG...
//       the client stays attached with ptrace (PTRACE_SEIZE) while it connects
//   orvane-traceur-essai pique EXECUTABLE ARG...
//       stops the client, writes one word of its executable's text through
//       ptrace (zero padding at the mapping's end is changed, anything else
//       written back as it was: either way the page is now the process's
//       own copy), detaches, then lets it connect untraced
//   orvane-traceur-essai attend FICHIER EXECUTABLE ARG...
//       says "pret" on standard error, waits until FICHIER exists, then lets
//       the client connect (the test changes the client's files meanwhile)
//   orvane-traceur-essai echange SOCKET EXECUTABLE ARG...
//   orvane-traceur-essai echange-herite SOCKET EXECUTABLE ARG...
//       connects to SOCKET itself (the connection closes on exec, or, with
//       echange-herite, survives it), forks, and becomes the client with an
//       exec; the child waits for that exec, sends standard input and one
//       key-list request on the connection, prints what comes back until it
//       closes, and kills the client, which never got to connect itself
//
// Exits with the client's status, 120 and up when something here failed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void echec(const char* quoi) {
    std::fprintf(stderr, "orvane-traceur-essai: %s: %s\n", quoi, std::strerror(errno));
    std::exit(120);
}

std::string lireEntree() {
    std::string s;
    char tampon[4096];
    for (;;) {
        ssize_t n = ::read(0, tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) echec("read");
        if (n == 0) return s;
        s.append(tampon, size_t(n));
    }
}

// True once the child runs the executable (its exec is done).
bool attendreExec(pid_t pid, const std::string& executable) {
    const std::string lien = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < 2000; ++i) {
        char cible[PATH_MAX];
        ssize_t n = ::readlink(lien.c_str(), cible, sizeof cible);
        if (n > 0 && std::string(cible, size_t(n)) == executable) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The end of the executable's text mapping in the client.
unsigned long finTexte(pid_t pid, const std::string& executable) {
    std::ifstream cartes("/proc/" + std::to_string(pid) + "/maps");
    std::string ligne;
    while (std::getline(cartes, ligne)) {
        if (!ligne.ends_with(" " + executable)) continue;
        std::istringstream l(ligne);
        std::string plage, droits;
        l >> plage >> droits;
        if (droits.size() != 4 || droits[2] != 'x') continue;
        return std::stoul(plage.substr(plage.find('-') + 1), nullptr, 16);
    }
    return 0;
}

void piquer(pid_t pid, const std::string& executable) {
    if (::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) echec("PTRACE_SEIZE");
    if (::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) echec("PTRACE_INTERRUPT");
    int st;
    if (::waitpid(pid, &st, __WALL) != pid || !WIFSTOPPED(st)) echec("waitpid");
    const unsigned long fin = finTexte(pid, executable);
    if (fin == 0) {
        errno = ENOENT;
        echec("text mapping");
    }
    void* adresse = reinterpret_cast<void*>(fin - sizeof(long));
    errno = 0;
    long mot = ::ptrace(PTRACE_PEEKTEXT, pid, adresse, nullptr);
    if (errno != 0) echec("PTRACE_PEEKTEXT");
    // 0x90 is "nop": harmless even were it ever run.
    const long nouveau = mot == 0 ? long(0x9090909090909090ul) : mot;
    if (::ptrace(PTRACE_POKETEXT, pid, adresse, reinterpret_cast<void*>(nouveau)) != 0) echec("PTRACE_POKETEXT");
    if (::ptrace(PTRACE_DETACH, pid, nullptr, nullptr) != 0) echec("PTRACE_DETACH");
}

// Someone else's connection for the client's pid: see the usage above.
int echanger(bool herite, const std::string& chemin, char** argvClient) {
    const std::string entree = lireEntree() + std::string("\0\0\0\1\x0b", 5);
    int s = ::socket(AF_UNIX, SOCK_STREAM | (herite ? 0 : SOCK_CLOEXEC), 0);
    if (s < 0) echec("socket");
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (chemin.size() >= sizeof a.sun_path) {
        errno = ENAMETOOLONG;
        echec("socket path");
    }
    std::memcpy(a.sun_path, chemin.c_str(), chemin.size() + 1);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) echec("connect");
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) echec("pipe2");
    const pid_t client = ::getpid();
    pid_t enfant = ::fork();
    if (enfant < 0) echec("fork");
    if (enfant > 0) {
        // The client blocks on a standard input that the child holds open.
        if (::dup2(tube[0], 0) != 0) echec("dup2");
        ::execv(argvClient[0], argvClient);
        echec("execv");
    }
    ::close(tube[0]);
    if (!attendreExec(client, argvClient[0])) {
        ::kill(client, SIGKILL);
        errno = ETIMEDOUT;
        echec("exec");
    }
    size_t fait = 0;
    while (fait < entree.size()) {
        ssize_t n = ::write(s, entree.data() + fait, entree.size() - fait);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        fait += size_t(n);
    }
    // Whatever the relay answers, until it closes or stays silent for 5 s.
    char tampon[4096];
    for (;;) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        ssize_t n = ::read(s, tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (::write(1, tampon, size_t(n)) != n) break;
    }
    ::kill(client, SIGKILL);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && (std::string_view(argv[1]) == "echange" || std::string_view(argv[1]) == "echange-herite"))
        return echanger(std::string_view(argv[1]) == "echange-herite", argv[2], argv + 3);
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: orvane-traceur-essai attache|pique EXECUTABLE ARG...\n"
                     "       orvane-traceur-essai attend FICHIER EXECUTABLE ARG...\n"
                     "       orvane-traceur-essai echange|echange-herite SOCKET EXECUTABLE ARG...\n");
        return 2;
    }
    const std::string mode = argv[1];
    int premier = 2;
    std::string fichier;
    if (mode == "attend") {
        fichier = argv[2];
        premier = 3;
    } else if (mode != "attache" && mode != "pique") {
        return 2;
    }
    if (premier >= argc) return 2;
    const std::string executable = argv[premier];
    const std::string entree = lireEntree();

    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) echec("pipe2");
    pid_t client = ::fork();
    if (client < 0) echec("fork");
    if (client == 0) {
        if (::dup2(tube[0], 0) != 0) ::_exit(121);
        ::execv(executable.c_str(), argv + premier);
        ::_exit(122);
    }
    ::close(tube[0]);
    if (!attendreExec(client, executable)) {
        errno = ETIMEDOUT;
        echec("exec");
    }

    if (mode == "attache") {
        if (::ptrace(PTRACE_SEIZE, client, nullptr, nullptr) != 0) echec("PTRACE_SEIZE");
    } else if (mode == "pique") {
        piquer(client, executable);
    } else {
        std::fprintf(stderr, "pret\n");
        struct stat st {};
        for (int i = 0; ::stat(fichier.c_str(), &st) != 0; ++i) {
            if (i > 6000) {
                errno = ETIMEDOUT;
                echec("wait for the file");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    size_t fait = 0;
    while (fait < entree.size()) {
        ssize_t n = ::write(tube[1], entree.data() + fait, entree.size() - fait);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) echec("write");
        fait += size_t(n);
    }
    ::close(tube[1]);

    for (;;) {
        int st;
        pid_t r = ::waitpid(client, &st, __WALL);
        if (r < 0 && errno == EINTR) continue;
        if (r != client) echec("waitpid");
        if (WIFEXITED(st)) return WEXITSTATUS(st);
        if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
        if (WIFSTOPPED(st)) {
            // A ptrace event stop carries no signal to deliver; a signal stop does.
            int signal = (st >> 16) != 0 || WSTOPSIG(st) == SIGTRAP ? 0 : WSTOPSIG(st);
            ::ptrace(PTRACE_CONT, client, nullptr, reinterpret_cast<void*>(long(signal)));
        }
    }
}
