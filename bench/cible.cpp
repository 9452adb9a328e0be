#include "bench/cible.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "app/commun.h"
#include "app/socket.h"

namespace {

constexpr int delaiReponseMs = 10000;
constexpr std::size_t reponseMax = 256;

// The relay's reply line, a byte at a time: the bytes after it are frames.
bool lireReponse(int fd, std::string& ligne) {
    while (ligne.size() < reponseMax) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, delaiReponseMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        ligne.push_back(c);
    }
    return false;
}

}  // namespace

Fd Cible::ouvrir(std::string& erreur) const {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        erreur = std::string("socket: ") + std::strerror(errno);
        return Fd();
    }
    if (int e = connecterUnix(fd.get(), chemin); e != 0) {
        erreur = "connect " + chemin + ": " + std::strerror(e);
        return Fd();
    }
    if (sorte != Sorte::relais) return fd;
    const std::string demande =
        std::string(Commun::protocole) + std::string(Commun::versionProtocole) + " CONNECT " + agent;
    if (!ecrireLigne(fd.get(), demande)) {
        erreur = "handshake: write failed";
        return Fd();
    }
    std::string reponse;
    if (!lireReponse(fd.get(), reponse) || reponse != "OK") {
        erreur = "handshake: " + (reponse.empty() ? std::string("no reply") : reponse);
        return Fd();
    }
    return fd;
}
