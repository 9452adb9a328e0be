// A stand-in for the Orvane main application, the relay's only client: it
// asks the relay for its version, or lets any SSH tool reach an agent through
// the relay. It is signed like the real application so the relay serves it.
//
//   Orvane ping
//   Orvane connect AGENT_SOCKET -- COMMAND [ARG...]
//
// and two modes for tests of the relay's handshake (a test variant built with
// ORVANE_ESSAI_MEMOIRE_EXECUTABLE also maps anonymous executable memory first):
//   Orvane brut        sends standard input to the relay as it is and prints
//                      what comes back until the relay closes or stays quiet
//   Orvane orphelin AGENT_SOCKET
//                      connects, then leaves the request to a child process
//                      that sends it only once the connecting process is gone

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commun.h"
#include "app/demande.h"
#include "app/socket.h"
#include "platform/fd.h"

extern char** environ;

namespace {

constexpr int delaiReponseMs = 10000;
// How long "brut" waits for more of the answer once bytes stopped coming.
constexpr int delaiSilenceMs = 2000;

// The relay's one-line reply; nothing after the line is consumed.
std::optional<std::string> lireReponse(int fd) {
    auto r = Demande::lireReponse(fd, delaiReponseMs);
    if (!r.complete) return std::nullopt;
    return std::move(r.ligne);
}

Fd connecterRelais(std::string& erreur) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        erreur = std::strerror(errno);
        return Fd();
    }
    if (int e = connecterUnix(fd.get(), Commun::cheminSocket()); e != 0) {
        erreur = "cannot reach the relay at " + Commun::cheminSocket() + ": " + std::strerror(e);
        return Fd();
    }
    return fd;
}

int ping() {
    std::string erreur;
    Fd relais = connecterRelais(erreur);
    if (!relais) {
        std::fprintf(stderr, "Orvane: %s\n", erreur.c_str());
        return 1;
    }
    ecrireLigne(relais.get(), Demande::ping());
    auto reponse = lireReponse(relais.get());
    if (reponse && reponse->starts_with("OK ")) {
        std::printf("%s\n", reponse->substr(3).c_str());
        return 0;
    }
    std::fprintf(stderr, "%s\n", reponse ? reponse->c_str() : "no reply");
    return 1;
}

// Copies bytes both ways until either side ends.
void pomper(int a, int b) {
    std::vector<char> tampon(65536);
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        p[0].revents = p[1].revents = 0;
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (!p[i].revents) continue;
            ssize_t n = ::read(p[i].fd, tampon.data(), tampon.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            if (!ecrireTout(p[1 - i].fd, std::string_view(tampon.data(), size_t(n)))) return;
        }
    }
}

// One local connection of the command becomes one relay connection.
void servirLocal(Fd local, std::string agent) {
    std::string erreur;
    Fd relais = connecterRelais(erreur);
    if (!relais) {
        std::fprintf(stderr, "Orvane: %s\n", erreur.c_str());
        return;
    }
    ecrireLigne(relais.get(), Demande::connect(agent));
    auto reponse = lireReponse(relais.get());
    if (!reponse || *reponse != "OK") {
        std::fprintf(stderr, "Orvane: relay answered: %s\n", reponse ? reponse->c_str() : "nothing");
        return;
    }
    pomper(local.get(), relais.get());
}

int connect(const std::string& agent, char** commande) {
    char modele[] = "/tmp/orvane-client-XXXXXX";
    if (!::mkdtemp(modele)) {
        std::perror("Orvane: mkdtemp");
        return 1;
    }
    const std::string dossier = modele;
    const std::string chemin = dossier + "/agent.sock";
    Fd ecoute(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto adresse = adresseUnix(chemin);
    if (!ecoute || !adresse || ::bind(ecoute.get(), reinterpret_cast<const sockaddr*>(&*adresse), sizeof *adresse) != 0 ||
        ::listen(ecoute.get(), 64) != 0) {
        std::perror("Orvane: local socket");
        ::unlink(chemin.c_str());
        ::rmdir(dossier.c_str());
        return 1;
    }

    std::string variable = "SSH_AUTH_SOCK=" + chemin;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "SSH_AUTH_SOCK=", 14) != 0) env.push_back(*e);
    env.push_back(variable.data());
    env.push_back(nullptr);
    pid_t enfant;
    if (int e = ::posix_spawnp(&enfant, commande[0], nullptr, nullptr, commande, env.data()); e != 0) {
        std::fprintf(stderr, "Orvane: cannot run %s: %s\n", commande[0], std::strerror(e));
        ::unlink(chemin.c_str());
        ::rmdir(dossier.c_str());
        return 127;
    }

    int statut = 0;
    for (;;) {
        pollfd p{ecoute.get(), POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        if (r > 0) {
            Fd local(::accept4(ecoute.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (local) std::thread(servirLocal, std::move(local), agent).detach();
        }
        pid_t fini = ::waitpid(enfant, &statut, WNOHANG);
        if (fini == enfant) break;
    }
    ::unlink(chemin.c_str());
    ::rmdir(dossier.c_str());
    std::fflush(nullptr);
    // Relay threads may still be copying: end without running destructors under them.
    ::_exit(WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut));
}

// Prints what the relay sends until it closes or stays quiet for a second.
void recopierReponse(int relais) {
    char tampon[65536];
    for (;;) {
        pollfd p{relais, POLLIN, 0};
        int r = ::poll(&p, 1, delaiSilenceMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        ssize_t n = ::read(relais, tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (!ecrireTout(STDOUT_FILENO, std::string_view(tampon, size_t(n)))) return;
    }
}

int brut() {
    std::string envoi;
    char tampon[65536];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        envoi.append(tampon, size_t(n));
    }
    std::string erreur;
    Fd relais = connecterRelais(erreur);
    if (!relais) {
        std::fprintf(stderr, "Orvane: %s\n", erreur.c_str());
        return 1;
    }
    if (!ecrireTout(relais.get(), std::string_view(envoi))) return 1;
    recopierReponse(relais.get());
    return 0;
}

int orphelin(const std::string& agent) {
    std::string erreur;
    Fd relais = connecterRelais(erreur);
    if (!relais) {
        std::fprintf(stderr, "Orvane: %s\n", erreur.c_str());
        return 1;
    }
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) return 1;
    Fd lecture(tube[0]), ecriture(tube[1]);
    pid_t enfant = ::fork();
    if (enfant < 0) return 1;
    if (enfant == 0) {
        ecriture.reset();
        // End of stream on the pipe: the process that connected has exited.
        char c;
        while (::read(lecture.get(), &c, 1) < 0 && errno == EINTR) {
        }
        ecrireLigne(relais.get(), Demande::connect(agent));
        recopierReponse(relais.get());
        ::_exit(0);
    }
    ::_exit(0);
}

int usage() {
    std::fprintf(stderr, "usage: Orvane ping\n       Orvane connect AGENT_SOCKET -- COMMAND [ARG...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
#ifdef ORVANE_ESSAI_MEMOIRE_EXECUTABLE
    // Never in the client itself: what a JIT or injected code leaves behind.
    if (::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED) return 1;
#endif
    if (argc == 2 && std::string_view(argv[1]) == "ping") return ping();
    if (argc >= 5 && std::string_view(argv[1]) == "connect" && std::string_view(argv[3]) == "--")
        return connect(argv[2], argv + 4);
    if (argc == 2 && std::string_view(argv[1]) == "brut") return brut();
    if (argc == 3 && std::string_view(argv[1]) == "orphelin") return orphelin(argv[2]);
    return usage();
}
