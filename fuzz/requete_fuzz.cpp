// The handshake as the service runs it: the bytes a client sends, read by
// Connexion over a real socket pair, parsed and answered.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/fd.h"
#include "relay/connexion.h"
#include "relay/requete.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, size_t taille) {
    std::string_view octets(reinterpret_cast<const char*>(donnees), taille);

    // The parser alone: a PING is recognised only in its one exact form.
    Requete r = Requete::analyser(octets);
    if (r.sorte == Requete::Sorte::ping && octets != "ORVANE-AGENT/1 PING") std::abort();
    if (r.sorte == Requete::Sorte::connect && !octets.starts_with("ORVANE-AGENT/1 CONNECT ")) std::abort();

    // The whole exchange. Inputs fit in the socket buffer, so one thread can
    // write them, close its side for writing and then serve.
    if (taille > 4096) return 0;
    int paire[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paire) != 0) return 0;
    Fd client(paire[0]);
    if (taille > 0 && ::send(client.get(), donnees, taille, MSG_NOSIGNAL) != ssize_t(taille)) {
        ::close(paire[1]);
        return 0;
    }
    ::shutdown(client.get(), SHUT_WR);
    Connexion(paire[1]).servir();
    char reponse[4096];
    ssize_t n = ::recv(client.get(), reponse, sizeof reponse, MSG_DONTWAIT);
    // Every exchange ends with exactly one reply line.
    if (n <= 0 || reponse[n - 1] != '\n') std::abort();
    for (ssize_t i = 0; i + 1 < n; ++i)
        if (reponse[i] == '\n') std::abort();
    return 0;
}
