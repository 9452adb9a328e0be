#pragma once
// Attaching and detaching the downloaded disk image with the image tool that
// ships inside the running bundle.

#include <optional>
#include <string>
#include <string_view>

namespace MiseAJour {

// The tool inside the running bundle, or nothing outside a bundle.
std::optional<std::string> cheminOutilImage();

// The mount point that an attach printed: the first entity of
// "system-entities" whose "mount-point" is a non-empty text. Nothing when the
// output is not a property-list dictionary or the entities are not a list of
// dictionaries.
std::optional<std::string> pointDeMontage(std::string_view sortie);

// Attaches the image read-only at a new random folder of the temporary
// directory; gives that folder, or nothing.
std::optional<std::string> monter(const std::string& dmg);

// Detaches what monter attached; a refused detach (a file still open in it)
// is followed by a forced one. Reports nothing.
void demonter(const std::string& pointMontage);

}  // namespace MiseAJour
