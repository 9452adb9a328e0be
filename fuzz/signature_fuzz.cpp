// Fuzzes what the code-signing layer reads from files anyone can write: the
// single-file trailer (and the pieces inside it), CodeResources, and
// requirement texts. The first byte picks the reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/signature/cms.h"
#include "platform/signature/exigence.h"
#include "platform/signature/remorque.h"
#include "platform/signature/ressources.h"

namespace {

using namespace Signature;

// Answers fixed values, so that every term of a compiled requirement is evaluated.
struct SujetFixe final : Sujet {
    std::optional<std::string> identifiant() const override { return "com.quaderlin.orvane"; }
    bool ancre() const override { return true; }
    bool extensionFeuille(const ASN1_OBJECT*) const override { return false; }
    std::optional<std::string> uniteFeuille() const override { return "QK7H4Z2M9W"; }
    std::optional<std::string> info(std::string_view) const override { return "142"; }
    bool notarise() const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    if (taille == 0) return 0;
    std::string_view entree(reinterpret_cast<const char*>(donnees) + 1, taille - 1);
    switch (donnees[0] % 3) {
        case 0: {
            Remorque r;
            if (lireRemorque(entree, r) != succes) break;
            std::string_view ressources = r.ressources;
            Signataire signataire;
            if (verifierSignature(r.signature, &ressources, nullptr, signataire) == succes)
                verifierChaine(signataire, Usage::code);
            ticketValide(r.ticket, sha256(r.ressources));
            Ressources lues;
            analyserRessources(r.ressources, lues);
            break;
        }
        case 1: {
            Ressources lues;
            analyserRessources(entree, lues);
            break;
        }
        default: {
            Exigence e;
            if (compiler(entree, e) == succes) evaluer(e, SujetFixe{});
            break;
        }
    }
    return 0;
}
