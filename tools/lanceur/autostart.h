#pragma once
// The desktop entry that starts the supervisor with the user's session.

#include <optional>
#include <string>
#include <string_view>

namespace Lanceur {

inline constexpr std::string_view nomEntreeAutostart = "orvane-lanceur.desktop";

// The Exec value that runs this program with no argument: the path quoted
// and escaped as desktop entries require. Nothing for a path holding a control
// character, which an entry cannot carry.
std::optional<std::string> valeurExec(std::string_view programme);

// The whole entry for that Exec value.
std::string entreeAutostart(std::string_view exec);

// $XDG_CONFIG_HOME/autostart when that variable is an absolute path, else
// ~/.config/autostart, with the home from the user database.
std::string dossierAutostart();

// Writes the entry for the running program; its path in *chemin. False with a
// readable reason.
bool installerAutostart(std::string* chemin, std::string* erreur);

}  // namespace Lanceur
