#pragma once
// The trailer of a signed single file (a disk image): after the payload,
// CodeResources, CodeSignature and an optional Ticket, then a fixed footer of
// three little-endian 64-bit lengths and a magic. Readers of the payload's own
// format stop at its end and never see it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Signature {

struct Remorque {
    std::uint64_t tailleCharge = 0;  // bytes before the trailer
    std::string ressources;
    std::string signature;
    std::string ticket;  // empty: not notarized
};

// Reads longueur bytes at debut into the string; a status.
using Lecteur = std::function<int(std::uint64_t debut, std::size_t longueur, std::string& octets)>;

// Finds and checks the trailer of a file of tailleFichier bytes. A file
// without the magic gives nonSigne; lengths that do not fit give
// formatInvalide or limiteDepassee before anything is allocated for them.
int lireRemorque(std::uint64_t tailleFichier, const Lecteur& lire, Remorque& remorque);
int lireRemorque(int fd, Remorque& remorque);
int lireRemorque(std::string_view fichier, Remorque& remorque);

// The bytes to append after the payload.
std::string composerRemorque(const Remorque& remorque);

}  // namespace Signature
