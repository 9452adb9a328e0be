#pragma once
// Walking a bundle without following symbolic links, and where a link leads.

#include <string>
#include <string_view>
#include <vector>

namespace Signature {

struct Element {
    enum class Type { fichier, lien, dossier, autre };
    std::string chemin;  // relative to the bundle, "/"-separated
    Type type;
};

// Every entry under the folder racine, depth first, links reported as links
// and never entered. Refuses trees deeper than profondeurMax or with more than
// entreesMax entries. Status.
int parcourir(int racine, std::vector<Element>& elements);

// True when the link at chemin (relative to the bundle racine) resolves, by
// the kernel and by its text, to somewhere inside the bundle.
bool lienDansPaquet(int racine, std::string_view chemin, std::string_view cible);

// The folder part of a relative path ("" at the top) and its last component.
std::string_view dossierDe(std::string_view chemin);
std::string_view nomDe(std::string_view chemin);

}  // namespace Signature
