/*
 * Reads and writes the trailer that follows a signed single file's payload. lireRemorque checks
 * the footer at the file's end and bounds each length against its limit and the file size. It then
 * fetches the three pieces in one call to the Lecteur and splits them. The fd and in-memory
 * overloads only supply the size and that reader. composerRemorque writes the same layout, so its
 * output read back gives the same three pieces.
 */
#include "platform/signature/remorque.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/signature/constantes.h"
#include "platform/signature/fichiers.h"
#include "platform/signature/statut.h"

namespace Signature {

namespace {

// Little-endian: p[0] is the lowest byte, so bytes 01 02 followed by six zeros give 0x0201, which
// is 513.
std::uint64_t lire64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

void ecrire64(std::string& s, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
}

}  // namespace

int lireRemorque(std::uint64_t tailleFichier, const Lecteur& lire, Remorque& r) {
    r = Remorque{};
    // Checked first so that tailleFichier - taillePied below cannot wrap.
    if (tailleFichier < taillePied) return nonSigne;
    std::string pied;
    if (int s = lire(tailleFichier - taillePied, taillePied, pied); s != succes) return s;
    // A short read is unsigned, like a missing magic; the magic sits after the three lengths, at
    // offset 24.
    if (pied.size() != taillePied || std::string_view(pied).substr(24) != magieRemorque) return nonSigne;

    std::uint64_t nRessources = lire64(pied.data());
    std::uint64_t nSignature = lire64(pied.data() + 8);
    std::uint64_t nTicket = lire64(pied.data() + 16);
    if (nRessources == 0 || nSignature == 0) return formatInvalide;
    // Each length is bounded before the sum, so the sum cannot overflow.
    if (nRessources > ressourcesMax || nSignature > cmsMax || nTicket > cmsMax) return limiteDepassee;
    std::uint64_t nRemorque = nRessources + nSignature + nTicket;
    // Example: lengths 100, 50 and 0 make a 150-byte trailer read from tailleFichier - taillePied
    // - 150; ressources takes its first 100 bytes, signature the next 50, and ticket stays empty.
    if (nRemorque > tailleFichier - taillePied) return formatInvalide;

    std::uint64_t debut = tailleFichier - taillePied - nRemorque;
    std::string octets;
    if (int s = lire(debut, std::size_t(nRemorque), octets); s != succes) return s;
    if (octets.size() != nRemorque) return formatInvalide;
    r.tailleCharge = debut;
    r.ressources = octets.substr(0, std::size_t(nRessources));
    r.signature = octets.substr(std::size_t(nRessources), std::size_t(nSignature));
    r.ticket = octets.substr(std::size_t(nRessources + nSignature));
    return succes;
}

int lireRemorque(int fd, Remorque& r) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return systeme;
    if (!S_ISREG(st.st_mode)) return cheminInvalide;
    return lireRemorque(std::uint64_t(st.st_size),
                        [fd](std::uint64_t debut, std::size_t n, std::string& o) { return lireA(fd, debut, n, o); },
                        r);
}

int lireRemorque(std::string_view fichier, Remorque& r) {
    return lireRemorque(
        fichier.size(),
        [fichier](std::uint64_t debut, std::size_t n, std::string& o) {
            // Written as n > size - debut, after debut ≤ size, so debut + n is never computed and
            // cannot overflow.
            if (debut > fichier.size() || n > fichier.size() - debut) return formatInvalide;
            o.assign(fichier.substr(std::size_t(debut), n));
            return succes;
        },
        r);
}

std::string composerRemorque(const Remorque& r) {
    std::string s;
    s.reserve(r.ressources.size() + r.signature.size() + r.ticket.size() + taillePied);
    s += r.ressources;
    s += r.signature;
    s += r.ticket;
    ecrire64(s, r.ressources.size());
    ecrire64(s, r.signature.size());
    ecrire64(s, r.ticket.size());
    s += magieRemorque;
    return s;
}

}  // namespace Signature
