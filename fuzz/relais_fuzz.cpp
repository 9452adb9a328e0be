// Frame extraction and the request filter as the relay runs them, then the
// whole relay loop between real sockets, fed arbitrary bytes from both sides.
//
// Input: byte 0 picks the read size (0 means all at once), byte 1 where the
// client's bytes end and the agent's begin (as a fraction of the rest).

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/fd.h"
#include "relay/relais_agent.h"

namespace {

using Octets = std::span<const std::uint8_t>;

std::uint32_t longueur(Octets o) {
    return std::uint32_t(o[0]) << 24 | std::uint32_t(o[1]) << 16 | std::uint32_t(o[2]) << 8 | o[3];
}

// The filter restated name by name, to catch a lookup that drifts from it.
bool permiseReference(Octets t) {
    if (t[4] == Message::demandeIdentites || t[4] == Message::demandeSignature) return true;
    if (t[4] != Message::extension || t.size() < 9) return false;
    for (std::string_view nom : RelaisAgent::extensionsPermises)
        if (longueur(t.subspan(5)) == nom.size() && t.size() >= 9 + nom.size() &&
            std::memcmp(t.data() + 9, nom.data(), nom.size()) == 0)
            return true;
    return false;
}

// Cuts the stream into reads of `pas` bytes; returns the frames, in order,
// up to the first bad length.
std::vector<std::vector<std::uint8_t>> decouper(Octets flux, std::size_t pas) {
    std::vector<std::vector<std::uint8_t>> trames;
    RelaisAgent::Tampon tampon;
    for (std::size_t i = 0; i < flux.size(); i += pas) {
        tampon.ajouter(flux.subspan(i, std::min(pas, flux.size() - i)));
        for (;;) {
            auto e = RelaisAgent::extraire(tampon);
            if (e.etat == RelaisAgent::Extraction::Etat::incomplete) break;
            if (e.etat == RelaisAgent::Extraction::Etat::erreurTrame) {
                Octets r = tampon.restant();
                if (r.size() < 4) std::abort();
                std::uint32_t l = longueur(r);
                if (l != 0 && l <= RelaisAgent::tailleMax) std::abort();
                return trames;
            }
            std::uint32_t l = longueur(e.trame);
            if (l == 0 || l > RelaisAgent::tailleMax || e.trame.size() != 4 + std::size_t(l)) std::abort();
            if (RelaisAgent::permise(e.trame) != permiseReference(e.trame)) std::abort();
            trames.emplace_back(e.trame.begin(), e.trame.end());
        }
        // One incomplete frame at most waits, plus the read that completes it.
        if (tampon.restant().size() >= RelaisAgent::tailleEnTete + RelaisAgent::tailleMax) std::abort();
        if (tampon.retenus() >= RelaisAgent::tailleEnTete + RelaisAgent::tailleMax + pas) std::abort();
    }
    return trames;
}

std::vector<std::uint8_t> toutLire(int fd) {
    std::vector<std::uint8_t> r;
    std::uint8_t morceau[4096];
    for (;;) {
        ssize_t n = ::recv(fd, morceau, sizeof morceau, MSG_DONTWAIT);
        if (n <= 0) return r;
        r.insert(r.end(), morceau, morceau + n);
    }
}

// Socket buffers hold this much with room to spare, so one thread can write
// both sides first and then let the relay run to the end of both streams.
constexpr std::size_t relaisMax = 8192;

void relayer(Octets client, Octets agent) {
    int c[2], a[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, c) != 0) return;
    Fd cTest(c[0]), cRelais(c[1]);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a) != 0) return;
    Fd aTest(a[0]), aRelais(a[1]);
    if (::send(cTest.get(), client.data(), client.size(), MSG_NOSIGNAL) != ssize_t(client.size())) return;
    if (::send(aTest.get(), agent.data(), agent.size(), MSG_NOSIGNAL) != ssize_t(agent.size())) return;
    ::shutdown(cTest.get(), SHUT_WR);
    ::shutdown(aTest.get(), SHUT_WR);

    RelaisAgent(cRelais.get(), aRelais.get(), Pair::Identite{}).boucle();

    // The agent sees the client's allowed frames, unchanged and in order,
    // and nothing else.
    std::vector<std::uint8_t> attendu;
    for (const auto& t : decouper(client, client.size() + 1))
        if (RelaisAgent::permise(t)) attendu.insert(attendu.end(), t.begin(), t.end());
    std::vector<std::uint8_t> recu = toutLire(aTest.get());
    if (recu.size() > attendu.size() || !std::equal(recu.begin(), recu.end(), attendu.begin())) std::abort();

    // The client gets whole frames only: the agent's, or failures.
    std::vector<std::uint8_t> versClient = toutLire(cTest.get());
    auto trames = decouper(versClient, versClient.size() + 1);
    std::size_t total = 0;
    for (const auto& t : trames) total += t.size();
    if (total != versClient.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    if (taille < 2) return 0;
    Octets entree(donnees + 2, taille - 2);
    std::size_t pas = donnees[0] == 0 ? entree.size() + 1 : donnees[0];
    decouper(entree, pas);

    if (entree.size() > relaisMax) return 0;
    std::size_t coupure = entree.size() * donnees[1] / 255;
    relayer(entree.first(coupure), entree.subspan(coupure));
    return 0;
}
