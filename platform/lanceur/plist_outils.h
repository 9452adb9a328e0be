#pragma once
// Small owning helpers around libplist nodes.

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Lanceur {

struct LibererPlist {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using Plist = std::unique_ptr<void, LibererPlist>;

// A dictionary or array parsed from XML or binary bytes (a UTF-8 byte order
// mark tolerated); nothing when the bytes are not a property list.
inline Plist analyserPlist(std::string_view contenu) {
    if (contenu.starts_with("\xEF\xBB\xBF")) contenu.remove_prefix(3);
    if (contenu.empty() || contenu.size() > UINT32_MAX) return Plist();
    plist_t racine = nullptr;
    plist_from_memory(contenu.data(), uint32_t(contenu.size()), &racine);
    return Plist(racine);
}

inline std::optional<std::string> texte(plist_t noeud) {
    if (!noeud || plist_get_node_type(noeud) != PLIST_STRING) return std::nullopt;
    char* t = nullptr;
    plist_get_string_val(noeud, &t);
    if (!t) return std::nullopt;
    std::string r(t);
    std::free(t);
    return r;
}

inline std::optional<bool> booleen(plist_t noeud) {
    if (!noeud || plist_get_node_type(noeud) != PLIST_BOOLEAN) return std::nullopt;
    uint8_t b = 0;
    plist_get_bool_val(noeud, &b);
    return b != 0;
}

inline std::string enXml(plist_t racine) {
    char* xml = nullptr;
    uint32_t longueur = 0;
    plist_to_xml(racine, &xml, &longueur);
    std::string r = xml ? std::string(xml, longueur) : std::string();
    if (xml) plist_to_xml_free(xml);
    return r;
}

}  // namespace Lanceur
