#include "relay/connexion.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "app/commun.h"
#include "app/socket.h"
#include "app/utf8.h"
#include "peer/pair.h"
#include "relay/relais_agent.h"

namespace {

std::int64_t maintenantNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void repondre(int fd, std::string_view ligne) { ecrireLigne(fd, ligne); }

}  // namespace

Connexion::Connexion(int client) : client_(client) {}

std::optional<std::string> Connexion::lireLigne() {
    const std::int64_t echeance = maintenantNs() + std::int64_t(Commun::delaiLigneMs) * 1'000'000;
    std::string tampon;
    tampon.reserve(64);
    // One byte per read, so nothing after the line feed is consumed: those
    // bytes belong to the relay.
    while (std::int64_t(tampon.size()) < Commun::ligneMax) {
        std::int64_t reste = echeance - maintenantNs();
        if (reste <= 0) return std::nullopt;
        std::int64_t ms = (reste + 999'999) / 1'000'000;
        if (ms > INT_MAX) ms = INT_MAX;
        pollfd p{client_.get(), POLLIN, 0};
        int r = ::poll(&p, 1, int(ms));
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (r == 0) return std::nullopt;
        char octet;
        ssize_t n = ::read(client_.get(), &octet, 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        if (n == 0) return std::nullopt;
        if (octet == '\n') {
            if (!utf8Valide(tampon)) return std::nullopt;
            return tampon;
        }
        tampon.push_back(octet);
    }
    return std::nullopt;
}

void Connexion::servir() {
    const int fd = client_.get();
    auto ligne = lireLigne();
    if (!ligne || !ligne->starts_with(Commun::protocole)) {
        repondre(fd, "ERR BAD_REQUEST");
    } else {
        std::string_view reste = std::string_view(*ligne).substr(Commun::protocole.size());
        // At most three fields: split at the first two spaces; empty fields
        // count, and the third keeps every further space.
        std::string_view champs[3];
        size_t nombre = 0;
        for (;;) {
            if (nombre == 2) {
                champs[nombre++] = reste;
                break;
            }
            auto espace = reste.find(' ');
            if (espace == std::string_view::npos) {
                champs[nombre++] = reste;
                break;
            }
            champs[nombre++] = reste.substr(0, espace);
            reste.remove_prefix(espace + 1);
        }
        if (nombre < 2)
            repondre(fd, "ERR BAD_REQUEST");
        else if (champs[0] != Commun::versionProtocole)
            repondre(fd, "ERR VERSION");
        else if (nombre == 2 && champs[1] == "PING")
            repondre(fd, "OK " + Commun::version());
        else if (nombre != 3 || champs[1] != "CONNECT")
            repondre(fd, "ERR BAD_REQUEST");
        else
            relayer(std::string(champs[2]));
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
        repondre(fd, "ERR REFUSED");
        return;
    }
    if (!chemin.starts_with('/') || !adresseUnix(chemin)) {
        repondre(fd, "ERR BAD_REQUEST");
        return;
    }
    struct stat st{};
    if (::stat(chemin.c_str(), &st) != 0) {
        repondre(fd, "ERR " + nomErrno(errno));
        return;
    }
    if (!S_ISSOCK(st.st_mode)) {
        repondre(fd, "ERR NOT_SOCKET");
        return;
    }
    if (st.st_uid != ::getuid()) {
        repondre(fd, "ERR NOT_OWNER");
        return;
    }
    Fd agent(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!agent) {
        repondre(fd, "ERR EIO");
        return;
    }
    sansSigpipe(agent.get());
    if (int e = connecterUnix(agent.get(), chemin); e != 0) {
        repondre(fd, "ERR " + nomErrno(e));
        return;
    }
    if (!ecrireLigne(fd, "OK")) return;
    Commun::journal().ecrire(Commun::Niveau::debug, "relais ouvert, %{public}s", {identite.description()});
    RelaisAgent relais(fd, agent.get(), identite);
    relais.boucle();
}
