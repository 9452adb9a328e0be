#pragma once
// Small owning helpers around libplist nodes.

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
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

// A text node's value. By pointer and length: the copying getter aborts on a
// zero byte inside the text, and a binary property list may hold one; no
// text of a definition or of the registrations holds one, so it is refused.
inline std::optional<std::string> texte(plist_t noeud) {
    if (!noeud || plist_get_node_type(noeud) != PLIST_STRING) return std::nullopt;
    uint64_t longueur = 0;
    const char* t = plist_get_string_ptr(noeud, &longueur);
    if (!t || std::memchr(t, 0, size_t(longueur))) return std::nullopt;
    return std::string(t, size_t(longueur));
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
