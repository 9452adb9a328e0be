#pragma once
// Version texts: 1 to 4 dot-separated decimal numbers of 1 to 9 digits each.
// Anything else (a "v" prefix, a pre-release suffix, blanks) is not a version.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace MiseAJour {

inline constexpr std::size_t composantesMax = 4;
inline constexpr std::size_t chiffresMax = 9;

// The numbers of a version text, or nothing when the text is not a version.
std::optional<std::vector<std::uint32_t>> composantes(std::string_view texte);

// True exactly when both texts are versions and the candidate is strictly
// newer; a missing component counts as 0, so 1.2 and 1.2.0 are equal.
bool plusRecente(std::string_view candidate, std::string_view reference);

}  // namespace MiseAJour
