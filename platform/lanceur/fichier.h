#pragma once
// Whole small files, read with a size cap and replaced atomically.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace Lanceur {

// The contents, or nothing with the reason (errno in *erreurSysteme when the
// system refused, 0 when the file is larger than max).
std::optional<std::string> lireFichier(const std::string& chemin, size_t max, std::string* erreur,
                                       int* erreurSysteme = nullptr);

// Writes a temporary file beside the target, syncs it and renames it over the
// target, so readers see either the old contents or the new, never a part.
bool remplacerFichier(const std::string& chemin, std::string_view contenu, mode_t mode, std::string* erreur);

}  // namespace Lanceur
