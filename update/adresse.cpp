#include "update/adresse.h"

#include <algorithm>
#include <cctype>

#include "update/constantes.h"
#include "update/url_curl.h"

namespace MiseAJour {

namespace {

inline constexpr std::string_view schemaAdmis = "https";
inline constexpr std::string_view portAdmis = "443";

// One component of a parsed address; nothing when it is absent.
std::optional<std::string> partie(CURLU* u, CURLUPart quoi) {
    char* valeur = nullptr;
    if (curl_url_get(u, quoi, &valeur, 0) != CURLUE_OK || !valeur) return std::nullopt;
    std::string r(valeur);
    curl_free(valeur);
    return r;
}

std::string minuscules(std::string texte) {
    std::transform(texte.begin(), texte.end(), texte.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return texte;
}

}  // namespace

UrlCurl urlAutorisee(std::string_view adresse) {
    // A zero byte would let the parser see a shorter address than the one given.
    if (adresse.find('\0') != std::string_view::npos) return nullptr;
    UrlCurl u(curl_url());
    if (!u) return nullptr;
    // No scheme guessing and no unknown schemes: an address without "https://" is refused.
    if (curl_url_set(u.get(), CURLUPART_URL, std::string(adresse).c_str(), 0) != CURLUE_OK) return nullptr;

    auto schema = partie(u.get(), CURLUPART_SCHEME);
    if (!schema || minuscules(*schema) != schemaAdmis) return nullptr;
    auto hote = partie(u.get(), CURLUPART_HOST);
    if (!hote || !hotes().contains(minuscules(*hote))) return nullptr;
    // An empty user name still names a user: "https://@host/" is refused too.
    if (partie(u.get(), CURLUPART_USER) || partie(u.get(), CURLUPART_PASSWORD) ||
        partie(u.get(), CURLUPART_OPTIONS))
        return nullptr;
    auto port = partie(u.get(), CURLUPART_PORT);  // only an explicit one
    if (port && *port != portAdmis) return nullptr;
    return u;
}

bool adresseAutorisee(const std::optional<std::string>& adresse) {
    return adresse && urlAutorisee(*adresse) != nullptr;
}

}  // namespace MiseAJour
