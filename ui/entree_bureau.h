#pragma once
// The desktop learns of the program and of its "orvane-agent:" addresses only
// through a desktop entry of the user: the window installs it each time it
// runs from an accepted location, and the uninstall takes it back.

#include <optional>
#include <string>

namespace EntreeBureau {

inline constexpr const char* identifiant = "com.quaderlin.orvane.agent.desktop";
inline constexpr const char* typeSchema = "x-scheme-handler/orvane-agent";

// The entry that starts this bundle's executable with an address; nothing
// when the bundle path cannot be written in an entry (a control character).
std::optional<std::string> texte(const std::string& paquet);

// Makes the user's entry start this bundle and be the default handler of the
// scheme, writing nothing that is already right; the desktop database is
// refreshed when its tool exists. Nothing, or why not.
std::optional<std::string> installer(const std::string& paquet);

// Removes the entry, and the default association of the scheme when it is
// ours (a handler the user chose stays). Nothing, or why not.
std::optional<std::string> retirer();

}  // namespace EntreeBureau
