/*
 * Checks MiseAJour::composantes, which accepts one to four dot-separated numbers of ASCII digits
 * and rejects anything else, and MiseAJour::plusRecente, which compares two versions number by
 * number.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "update/version.h"

namespace {

using Composantes = std::optional<std::vector<std::uint32_t>>;

// attendu is nullopt when the text must be rejected.
struct CasComposantes {
    std::string texte;
    Composantes attendu;
};

TEST(Composantes, SeulementUnAQuatreNombresDeUnANeufChiffres) {
    // Nine digits is the most a number may have: 999999999 passes and 1234567890 fails. Leading
    // zeros count among those digits and are dropped, so "01.002" gives {1, 2}. A sign, a space, a
    // newline, an embedded zero byte or a non-ASCII digit rejects the whole text.
    const CasComposantes cas[] = {
        {"1.2.3", std::vector<std::uint32_t>{1, 2, 3}},
        {"1.2.3.4", std::vector<std::uint32_t>{1, 2, 3, 4}},
        {"7", std::vector<std::uint32_t>{7}},
        {"1.2.3.4.5", std::nullopt},
        {"", std::nullopt},
        {"1..2", std::nullopt},
        {".1", std::nullopt},
        {"1.", std::nullopt},
        {"999999999", std::vector<std::uint32_t>{999999999}},
        {"1234567890", std::nullopt},
        {"0.999999999.0", std::vector<std::uint32_t>{0, 999999999, 0}},
        {"01.002", std::vector<std::uint32_t>{1, 2}},
        {"v1.2", std::nullopt},
        {"1.2-beta", std::nullopt},
        {"1.3-beta", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {"1,2", std::nullopt},
        {" 1.2", std::nullopt},
        {"1.2 ", std::nullopt},
        {"1.2\n", std::nullopt},
        {std::string("1\0.2", 4), std::nullopt},
        {"\xd9\xa1.2", std::nullopt},  // ARABIC-INDIC DIGIT ONE is not a digit here
        {"1\xcc\x81.2", std::nullopt}, // a digit with a combining accent
    };
    for (const auto& c : cas) EXPECT_EQ(MiseAJour::composantes(c.texte), c.attendu) << '"' << c.texte << '"';
}

struct CasComparaison {
    const char* candidate;
    const char* reference;
    bool plusRecente;
};

TEST(PlusRecente, NombreParNombreUnManquantValantZero) {
    // A missing number counts as zero, so "1.2" and "1.2.0" are equal and neither is newer. "1.10"
    // beats "1.9" because the parts compare as numbers. When either side cannot be parsed, as with
    // "abc" or "1.3-beta", the answer is false.
    const CasComparaison cas[] = {
        {"1.2.1", "1.2", true},   {"1.2", "1.2.1", false},     {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},  {"1.10", "1.9", true},       {"1.9", "1.10", false},
        {"2", "1.99.99", true},   {"1.0", "1.0", false},       {"2.0", "abc", false},
        {"abc", "1.0", false},    {"1.3-beta", "1.0", false},  {"1.0.0.1", "1", true},
        {"999999999", "999999998.999999999.999999999.999999999", true},
        {"", "", false},          {"01.2", "1.1", true},
    };
    // The message names both texts, so a failing pair can be found in the table.
    for (const auto& c : cas)
        EXPECT_EQ(MiseAJour::plusRecente(c.candidate, c.reference), c.plusRecente)
            << c.candidate << " vs " << c.reference;
}

}  // namespace
