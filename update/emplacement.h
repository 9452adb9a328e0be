#pragma once
// Whether the installed bundle can be replaced where it lies.

#include <string>

namespace MiseAJour {

inline constexpr std::string_view marqueTranslocation = "/AppTranslocation/";

// False for a translocated copy, or when the bundle or its parent folder is
// not writable by the user (symbolic links resolved first).
bool emplacementModifiable(const std::string& destination);

}  // namespace MiseAJour
