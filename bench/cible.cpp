/*
 * Opens a Unix stream socket to the target's path and, for the relay kind only, also writes the
 * CONNECT line naming the agent socket and requires an "OK" reply before returning the socket;
 * every failure returns an invalid Fd with the reason in erreur.
 */
#include "bench/cible.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "app/demande.h"
#include "app/socket.h"

namespace {

constexpr int delaiReponseMs = 10000;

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
    if (!ecrireLigne(fd.get(), Demande::connect(agent))) {
        erreur = "handshake: write failed";
        return Fd();
    }
    const auto reponse = Demande::lireReponse(fd.get(), delaiReponseMs);
    // An incomplete reply and any line other than exactly "OK" both fail; an empty line is
    // reported as "no reply".
    if (!reponse.complete || reponse.ligne != "OK") {
        erreur = "handshake: " + (reponse.ligne.empty() ? std::string("no reply") : reponse.ligne);
        return Fd();
    }
    return fd;
}
