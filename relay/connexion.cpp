/*
 * Serves one accepted client from start to finish. It reads a single request line under a deadline
 * and writes one reply. For CONNECT it first verifies the peer, then checks the named socket,
 * connects to it, and hands both descriptors to RelaisAgent. servir resets client_ on every path,
 * so the client is always closed when it returns; the agent socket closes when relayer returns.
 */
#include "relay/connexion.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "app/commun.h"
#include "app/socket.h"
#include "app/utf8.h"
#include "peer/pair.h"
#include "relay/relais_agent.h"
#include "relay/requete.h"

namespace {

// A monotonic clock, so that changes to the wall clock cannot stretch or cut short the deadline.
std::int64_t maintenantNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

Connexion::Connexion(int client) : client_(client) {}

std::optional<std::string> Connexion::lireLigne() {
    // The deadline is set once for the whole line, not for each read, so a client that trickles
    // bytes still runs out of time.
    const std::int64_t echeance = maintenantNs() + std::int64_t(Commun::delaiLigneMs) * 1'000'000;
    std::string tampon;
    tampon.reserve(64);
    // Nothing after the line feed may be consumed: those bytes belong to the
    // relay. A client sends its line as soon as it connects: it has nearly
    // always arrived by the time this thread runs, and is looked at without a
    // wait.
    bool attendre = false;
    while (std::int64_t(tampon.size()) < Commun::ligneMax) {
        if (attendre) {
            std::int64_t reste = echeance - maintenantNs();
            if (reste <= 0) return std::nullopt;
            // Rounded up: 1,500,000 ns left gives 2 ms. Even 1 ns left gives 1 ms, rather than a
            // zero-timeout poll. The value is capped at INT_MAX because poll takes an int.
            std::int64_t ms = (reste + 999'999) / 1'000'000;
            if (ms > INT_MAX) ms = INT_MAX;
            pollfd p{client_.get(), POLLIN, 0};
            int r = ::poll(&p, 1, int(ms));
            if (r < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (r == 0) return std::nullopt;
        }
        attendre = true;
        // A partial line or no bytes loops back to wait. Once the buffer reaches ligneMax without
        // a line feed, the loop ends with nothing.
        switch (prendreLigne(client_.get(), tampon, std::size_t(Commun::ligneMax), MSG_DONTWAIT)) {
            case Morceau::ligne: return utf8Valide(tampon) ? std::optional(tampon) : std::nullopt;
            case Morceau::fin: return std::nullopt;
            case Morceau::partiel:
            case Morceau::rien: break;
        }
    }
    return std::nullopt;
}

void Connexion::servir() {
    const int fd = client_.get();
    auto ligne = lireLigne();
    // A missing line is answered like a request that does not parse: ERR BAD_REQUEST.
    Requete requete = ligne ? Requete::analyser(*ligne) : Requete{Requete::Sorte::mauvaise, {}};
    switch (requete.sorte) {
        case Requete::Sorte::mauvaise: ecrireLigne(fd, "ERR BAD_REQUEST"); break;
        case Requete::Sorte::version: ecrireLigne(fd, "ERR VERSION"); break;
        case Requete::Sorte::ping: ecrireLigne(fd, "OK " + Commun::version()); break;
        case Requete::Sorte::connect: relayer(requete.chemin); break;
    }
    client_.reset();
}

void Connexion::relayer(const std::string& chemin) {
    const int fd = client_.get();
    // The client is verified before the path is looked at, so a refused
    // client learns nothing about it.
    Pair::Identite identite;
    if (auto refus = Pair::refus(fd, identite)) {
        refus->journaliser("demande refusee", identite);
        ecrireLigne(fd, "ERR REFUSED");
        return;
    }
    if (!chemin.starts_with('/') || !adresseUnix(chemin)) {
        ecrireLigne(fd, "ERR BAD_REQUEST");
        return;
    }
    struct stat st{};
    // stat follows links, so the socket and owner checks apply to the file the path finally names.
    if (::stat(chemin.c_str(), &st) != 0) {
        ecrireLigne(fd, "ERR " + nomErrno(errno));
        return;
    }
    if (!S_ISSOCK(st.st_mode)) {
        ecrireLigne(fd, "ERR NOT_SOCKET");
        return;
    }
    // Only sockets owned by the relay's own real user are connected to.
    if (st.st_uid != ::getuid()) {
        ecrireLigne(fd, "ERR NOT_OWNER");
        return;
    }
    Fd agent(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!agent) {
        ecrireLigne(fd, "ERR EIO");
        return;
    }
    // A write to an agent that has gone away then fails with an error instead of raising SIGPIPE.
    sansSigpipe(agent.get());
    if (int e = connecterUnix(agent.get(), chemin); e != 0) {
        ecrireLigne(fd, "ERR " + nomErrno(e));
        return;
    }
    // If even "OK" cannot be written, the client is gone and no relay starts.
    if (!ecrireLigne(fd, "OK")) return;
    Commun::journal().ecrire(Commun::Niveau::debug, "relais ouvert, %{public}s", {identite.description()});
    RelaisAgent relais(fd, agent.get(), identite);
    relais.boucle();
}
