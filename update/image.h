#pragma once
// Attaching and detaching the downloaded disk image with the image tool that
// ships inside the running bundle.

#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.h"

namespace MiseAJour {

// The tool inside the running bundle, or nothing outside a bundle.
std::optional<std::string> cheminOutilImage();

// The mount point that an attach printed: the first entity of
// "system-entities" whose "mount-point" is a non-empty text. Nothing when the
// output is not a property-list dictionary, the entities are not a list of
// dictionaries, or a mount-point text holds a zero byte.
std::optional<std::string> pointDeMontage(std::string_view sortie);

// An attached image and the tool that attached it, held open. Installing
// exchanges the running bundle with the new one and deletes the old one, its
// tool included, before the image is detached: the detach must not depend
// on the tool's path.
struct Montage {
    std::string point;
    Fd outil;
};

// Attaches the image read-only at a new random folder of `dossier` (the
// temporary directory when empty); gives that folder and the tool, or nothing.
std::optional<Montage> monter(const std::string& dmg, const std::string& dossier = {});

// Detaches what monter attached, with the tool that attached it; a refused
// detach (a file still open in it) is followed by a forced one. Reports nothing.
void demonter(const Montage& montage);

}  // namespace MiseAJour
