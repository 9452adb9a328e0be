#pragma once
// The folder where the new bundle is staged: beside the destination, so that
// it is on the same volume and the destination can be exchanged with it in
// one rename.

#include <optional>
#include <string>

namespace MiseAJour {

inline constexpr std::string_view prefixeRemplacement = ".orvane-agent-remplacement-";

// Creates a new private folder beside `destination`, held by this process
// (possession.h) until supprimerPossede removes it; its path, or nothing
// with errno set.
std::optional<std::string> dossierRemplacement(const std::string& destination);

// Exchanges the two paths atomically (both must exist); 0 or an errno. The
// old bundle ends up at `copie`; there is no other backup.
int remplacer(const std::string& destination, const std::string& copie);

}  // namespace MiseAJour
