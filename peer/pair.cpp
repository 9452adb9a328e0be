#include "peer/pair.h"

#include <sys/socket.h>
#include <unistd.h>

#include "app/commun.h"

namespace Pair {

std::string Identite::description() const {
    return "pid " + std::to_string(pid) + ", " + (identifiant ? *identifiant : std::string("sans signature lisible"));
}

std::string Refus::description() const { return chemin ? motif + " : " + *chemin : motif; }

void Refus::journaliser(const std::string& tete, const Identite& identite, bool debug) const {
    auto niveau = debug ? Commun::Niveau::debug : Commun::Niveau::defaut;
    if (chemin)
        Commun::journal().ecrire(niveau, "%{public}s, %{public}s : %{public}s, %{private}s",
                                 {tete, identite.description(), motif, *chemin});
    else
        Commun::journal().ecrire(niveau, "%{public}s, %{public}s : %{public}s", {tete, identite.description(), motif});
}

const std::string& exigence() {
    static const std::string texte =
        std::string("identifier \"com.quaderlin.orvane\" and anchor apple generic and "
                    "(certificate leaf[field.1.2.840.113635.100.6.1.9] or "
                    "certificate leaf[field.1.2.840.113635.100.6.1.25.1]) and info[CFBundleVersion] >= \"") +
        std::string(Commun::buildMinOrvane) + "\"";
    return texte;
}

bool memeUtilisateur(int socket) {
    ucred cred{};
    socklen_t longueur = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &longueur) != 0 || longueur != sizeof cred) return false;
    return cred.uid == ::getuid();
}

std::int32_t pidPair(int socket) {
    ucred cred{};
    socklen_t longueur = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &longueur) != 0 || longueur != sizeof cred) return -1;
    return cred.pid;
}

std::optional<Refus> refus(int socket, Identite& identite) {
    identite.pid = pidPair(socket);
    if (!memeUtilisateur(socket)) return Refus{"autre utilisateur (LOCAL_PEERCRED)", std::nullopt};
    // Until the code-signing layer can name the peer's code, nobody is served.
    return Refus{"code du processus introuvable", std::nullopt};
}

std::optional<Refus> refusChemin(const std::string& executable, const std::string&) {
    return Refus{"executable introuvable", executable};
}

}  // namespace Pair
