#include "platform/plist.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Proprietes {

Plist analyser(std::string_view contenu, std::size_t max) {
    if (contenu.starts_with("\xEF\xBB\xBF")) contenu.remove_prefix(3);
    if (contenu.empty() || contenu.size() > max || contenu.size() > UINT32_MAX) return Plist();
    plist_t racine = nullptr;
    plist_from_memory(contenu.data(), uint32_t(contenu.size()), &racine);
    return Plist(racine);
}

std::optional<std::string> texte(plist_t noeud) {
    if (!noeud || plist_get_node_type(noeud) != PLIST_STRING) return std::nullopt;
    uint64_t longueur = 0;
    const char* t = plist_get_string_ptr(noeud, &longueur);
    if (!t || std::memchr(t, 0, size_t(longueur))) return std::nullopt;
    return std::string(t, size_t(longueur));
}

std::optional<bool> booleen(plist_t noeud) {
    if (!noeud || plist_get_node_type(noeud) != PLIST_BOOLEAN) return std::nullopt;
    uint8_t b = 0;
    plist_get_bool_val(noeud, &b);
    return b != 0;
}

std::string enXml(plist_t racine) {
    char* xml = nullptr;
    uint32_t longueur = 0;
    plist_to_xml(racine, &xml, &longueur);
    std::string r = xml ? std::string(xml, longueur) : std::string();
    if (xml) plist_to_xml_free(xml);
    return r;
}

}  // namespace Proprietes
