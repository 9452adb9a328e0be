/*
 * Walks the bytes once, mapping each lead byte to a sequence length. For lead bytes E0, ED, F0 and
 * F4 it also narrows the allowed range of the second byte. Every later continuation byte only has
 * to lie in 80–BF.
 */
#include "app/utf8.h"

#include <cstdint>

bool utf8Valide(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<std::uint8_t>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t longueur;
        std::uint8_t min2 = 0x80, max2 = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            longueur = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            longueur = 3;
            if (c == 0xE0) min2 = 0xA0;  // overlong
            if (c == 0xED) max2 = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            longueur = 4;
            if (c == 0xF0) min2 = 0x90;  // overlong
            if (c == 0xF4) max2 = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid; comparing n - i cannot overflow.
        if (n - i < longueur) return false;
        const auto c2 = static_cast<std::uint8_t>(s[i + 1]);
        if (c2 < min2 || c2 > max2) return false;
        for (size_t k = 2; k < longueur; ++k) {
            const auto ck = static_cast<std::uint8_t>(s[i + k]);
            if (ck < 0x80 || ck > 0xBF) return false;
        }
        i += longueur;
    }
    return true;
}
