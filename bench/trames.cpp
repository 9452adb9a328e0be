/*
 * Builds and parses the SSH agent frames the load generator uses. Each frame is a 4-byte
 * big-endian length followed by that many bytes, the first of which is the message type. liste and
 * signature build requests, and tailleTrame tells a reader how many buffered bytes make one
 * complete reply. premiereCle pulls the first key blob out of an identities answer, ready to pass
 * to signature.
 */
#include "bench/trames.h"

namespace Trames {

namespace {

std::uint32_t lire32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

void ajouter32(Octets& o, std::uint32_t v) {
    for (int decalage = 24; decalage >= 0; decalage -= 8) o.push_back(std::uint8_t(v >> decalage));
}

void ajouterChaine(Octets& o, std::span<const std::uint8_t> s) {
    ajouter32(o, std::uint32_t(s.size()));
    o.insert(o.end(), s.begin(), s.end());
}

}  // namespace

// Length 1 followed by the lone type byte; this request has no body.
Octets liste() { return {0, 0, 0, 1, Message::demandeIdentites}; }

Octets signature(std::span<const std::uint8_t> cle, std::string_view donnees) {
    Octets corps{Message::demandeSignature};
    ajouterChaine(corps, cle);
    ajouterChaine(corps, std::span(reinterpret_cast<const std::uint8_t*>(donnees.data()), donnees.size()));
    ajouter32(corps, 0);  // no flags: ed25519 has a single algorithm
    Octets trame;
    ajouter32(trame, std::uint32_t(corps.size()));
    trame.insert(trame.end(), corps.begin(), corps.end());
    return trame;
}

std::optional<std::size_t> tailleTrame(std::span<const std::uint8_t> octets) {
    if (octets.size() < enTete) return 0;
    std::uint32_t l = lire32(octets.data());
    // A declared length of zero or above longueurMax is refused rather than waited for; 1 MiB, for
    // example, is refused.
    if (l == 0 || l > longueurMax) return std::nullopt;
    // With a header declaring 20 bytes, 10 buffered bytes give 0 and 30 give 24.
    return octets.size() < enTete + l ? 0 : enTete + l;
}

std::optional<Octets> premiereCle(std::span<const std::uint8_t> trame) {
    // length, type 12, key count, then the first key's blob as a string
    constexpr std::size_t debutCle = enTete + 1 + 4;
    if (trame.size() < debutCle + 4 || trame[enTete] != Message::reponseIdentites) return std::nullopt;
    if (lire32(trame.data() + enTete + 1) == 0) return std::nullopt;
    std::uint32_t n = lire32(trame.data() + debutCle);
    // Written as a subtraction so that a huge n cannot overflow. The size check above ensures the
    // right side cannot underflow.
    if (n > trame.size() - debutCle - 4) return std::nullopt;
    auto cle = trame.subspan(debutCle + 4, n);
    return Octets(cle.begin(), cle.end());
}

}  // namespace Trames
