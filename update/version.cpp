/*
 * Splits a version text into its decimal pieces and compares two versions piece by piece;
 * plusRecente parses both texts through composantes, so either text being refused makes it false.
 */
#include "update/version.h"

#include <algorithm>

namespace MiseAJour {

std::optional<std::vector<std::uint32_t>> composantes(std::string_view texte) {
    std::vector<std::uint32_t> resultat;
    // Every dot starts a new piece, so empty pieces (leading, trailing or
    // doubled dots, the empty text) are seen and refused.
    for (std::size_t debut = 0;;) {
        std::size_t fin = texte.find('.', debut);
        std::string_view piece = texte.substr(debut, fin == std::string_view::npos ? std::string_view::npos : fin - debut);
        // Checked before the piece is parsed, so a fifth piece is refused: "1.2.3.4.5" returns
        // nothing once four values are stored.
        if (resultat.size() == composantesMax) return std::nullopt;
        if (piece.empty() || piece.size() > chiffresMax) return std::nullopt;
        std::uint32_t valeur = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            valeur = valeur * 10 + std::uint32_t(c - '0');  // at most 999,999,999
        }
        resultat.push_back(valeur);
        if (fin == std::string_view::npos) break;
        debut = fin + 1;
    }
    return resultat;
}

bool plusRecente(std::string_view candidate, std::string_view reference) {
    auto a = composantes(candidate);
    if (!a) return false;
    auto b = composantes(reference);
    if (!b) return false;
    for (std::size_t i = 0; i < std::max(a->size(), b->size()); ++i) {
        // A shorter version is padded with zeros: comparing "1.2" with "1.2.1", at index 2 x is 0
        // and y is 1, giving false.
        std::uint32_t x = i < a->size() ? (*a)[i] : 0;
        std::uint32_t y = i < b->size() ? (*b)[i] : 0;
        if (x != y) return x > y;
    }
    // Equal versions, such as "1.2" and "1.2.0", are not newer.
    return false;
}

}  // namespace MiseAJour
