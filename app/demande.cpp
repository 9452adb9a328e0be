/*
 * Builds the handshake request lines by prefixing the protocol name and version. Reads the single
 * reply line by alternating a bounded poll with prendreLigne, which leaves any bytes after the
 * line feed queued for the caller.
 */
#include "app/demande.h"

#include <poll.h>

#include <cerrno>

#include "app/socket.h"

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
    while (r.ligne.size() < max) {
        pollfd p{fd, POLLIN, 0};
        const int pret = ::poll(&p, 1, delaiMs);
        if (pret < 0 && errno == EINTR) continue;
        // A poll time-out (0) or a poll error ends the read with complete still false.
        if (pret <= 0) break;
        const Morceau m = prendreLigne(fd, r.ligne, max, 0);
        if (m == Morceau::fin) break;
        if (m == Morceau::ligne) {
            r.complete = true;
            break;
        }
    }
    return r;
}

}  // namespace Demande
