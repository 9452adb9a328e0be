/*
 * Client side of the supervisor's control socket, plus helpers for its address, the peer's uid and
 * listing lines. demander turns lieu.socket() into an address and connects, then checks that the
 * peer is the same uid. It sends one line made of entete and the request, and reads until the
 * supervisor closes, all within delaiControle.
 */
#include "platform/lanceur/protocole.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fd.h"

namespace Lanceur {

std::optional<sockaddr_un> adresseControle(const std::string& chemin) {
    sockaddr_un a{};
    // sun_path must hold the path and its terminating zero, hence the >= test. A path with an
    // embedded zero is refused, since the kernel would see a shorter path.
    if (chemin.empty() || chemin.size() >= sizeof a.sun_path || chemin.find('\0') != std::string::npos)
        return std::nullopt;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, chemin.data(), chemin.size());
    return a;
}

std::optional<uid_t> uidPair(int fd) {
    ucred c{};
    socklen_t l = sizeof c;
    // SO_PEERCRED reports the credentials the peer had when the connection was made. A short
    // answer is treated as no answer.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &l) != 0 || l != sizeof c) return std::nullopt;
    return c.uid;
}

std::string affichable(std::string_view texte) {
    std::string r(texte);
    for (char& c : r)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return r;
}

std::string ligneListe(std::string_view etiquette, bool active, std::string_view etat, std::string_view paquet) {
    return affichable(etiquette) + "\t" + (active ? "enabled" : "disabled") + "\t" + affichable(etat) + "\t" +
           affichable(paquet) + "\n";
}

Joignable demander(const Lieu& lieu, std::string_view demande, std::string* reponse, std::string* erreur) {
    auto echec = [&](std::string raison) {
        if (erreur) *erreur = std::move(raison);
        return Joignable::echec;
    };
    const std::string chemin = lieu.socket();
    auto adresse = adresseControle(chemin);
    if (!adresse) return echec("the control socket path is too long: " + chemin);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return echec(std::string("socket: ") + std::strerror(errno));
    int r;
    do r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*adresse), sizeof *adresse);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        // No socket, or one left by a supervisor that is gone.
        if (errno == ENOENT || errno == ECONNREFUSED) return Joignable::absent;
        return echec("cannot reach the launch service at " + chemin + ": " + std::strerror(errno));
    }
    // The folder is private, but a socket is only trusted for what it is.
    auto uid = uidPair(fd.get());
    if (!uid || *uid != ::getuid()) return echec("the control socket " + chemin + " belongs to another user");

    std::string ligne = std::string(entete) + " " + std::string(demande) + "\n";
    size_t fait = 0;
    while (fait < ligne.size()) {
        // MSG_NOSIGNAL turns a supervisor that closed early into an EPIPE error, instead of a
        // SIGPIPE ending the client.
        ssize_t n = ::send(fd.get(), ligne.data() + fait, ligne.size() - fait, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return echec("cannot send to the launch service: " + std::string(std::strerror(errno)));
        fait += size_t(n);
    }
    std::string recu;
    // One deadline covers the whole reply. Each poll waits only the time still left, so a
    // supervisor sending bytes slowly cannot stretch the 3 seconds.
    const auto fin = std::chrono::steady_clock::now() + delaiControle;
    for (;;) {
        auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
        if (reste.count() <= 0) return echec("the launch service did not answer in time");
        pollfd p{fd.get(), POLLIN, 0};
        // reste is at least 1 ms here, so poll never gets a timeout of 0 (return at once) or a
        // negative one (wait forever).
        int pr = ::poll(&p, 1, int(reste.count()));
        if (pr < 0 && errno == EINTR) continue;
        if (pr < 0) return echec("cannot wait for the launch service: " + std::string(std::strerror(errno)));
        if (pr == 0) continue;  // the deadline check above ends it
        char tampon[4096];
        ssize_t n = ::read(fd.get(), tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return echec("cannot read from the launch service: " + std::string(std::strerror(errno)));
        // End of file is the end of the reply, because the supervisor closes its side when done.
        if (n == 0) break;
        // The size is checked before appending, so recu never grows past reponseMax.
        if (recu.size() + size_t(n) > reponseMax) return echec("the launch service's reply is too long");
        recu.append(tampon, size_t(n));
    }
    if (reponse) *reponse = std::move(recu);
    return Joignable::oui;
}

}  // namespace Lanceur
