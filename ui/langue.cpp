#include <glib.h>

#include <string_view>

#include "ui/textes.h"

namespace {

// The language code is the first two characters of a tag such as "fr-CA" or
// "fr_CA.UTF-8".
constexpr std::size_t longueurCode = 2;

}  // namespace

const Textes& Textes::pour(std::span<const std::string> langues) {
    if (langues.empty()) return en;
    const std::string_view code = std::string_view(langues.front()).substr(0, longueurCode);
    if (code == "fr") return fr;
    if (code == "es") return es;
    if (code == "de") return de;
    return en;
}

const Textes& Textes::courants() {
    // A function-local static: chosen once, safely, by whichever thread asks first.
    static const Textes& choisis = pour(languesPreferees());
    return choisis;
}

std::vector<std::string> languesPreferees() {
    std::vector<std::string> langues;
    for (const gchar* const* nom = g_get_language_names(); nom && *nom; ++nom) langues.emplace_back(*nom);
    return langues;
}
