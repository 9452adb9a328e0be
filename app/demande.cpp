#include "app/demande.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Demande {

namespace {

std::string ligne(std::string_view commande) {
    std::string r(Commun::protocole);
    r += Commun::versionProtocole;
    r += ' ';
    r += commande;
    return r;
}

}  // namespace

std::string ping() { return ligne("PING"); }

std::string connect(std::string_view agent) { return ligne("CONNECT " + std::string(agent)); }

Reponse lireReponse(int fd, int delaiMs, std::size_t max) {
    Reponse r;
    char bloc[256];
    // What has arrived is looked at first and only the line is taken: the
    // bytes after its line feed belong to the relay. A reply sent in one
    // piece costs one look and one read instead of a wait and a read per byte.
    while (r.ligne.size() < max) {
        pollfd p{fd, POLLIN, 0};
        const int pret = ::poll(&p, 1, delaiMs);
        if (pret < 0 && errno == EINTR) continue;
        if (pret <= 0) break;
        const std::size_t voulu = std::min(sizeof bloc, max - r.ligne.size());
        const ssize_t n = ::recv(fd, bloc, voulu, MSG_PEEK);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const char* fin = static_cast<const char*>(std::memchr(bloc, '\n', std::size_t(n)));
        const std::size_t pris = fin ? std::size_t(fin - bloc) + 1 : std::size_t(n);
        // Takes exactly the bytes looked at, still queued: nobody else reads
        // this socket meanwhile.
        const ssize_t lus = ::recv(fd, bloc, pris, 0);
        if (lus < 0 && errno == EINTR) continue;
        if (lus < 0 || std::size_t(lus) != pris) break;
        if (fin) {
            r.ligne.append(bloc, pris - 1);
            r.complete = true;
            break;
        }
        r.ligne.append(bloc, pris);
    }
    return r;
}

}  // namespace Demande
