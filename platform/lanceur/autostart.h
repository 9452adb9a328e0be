#pragma once
// The desktop entry that starts the supervisor with every desktop session:
// on Linux nothing else starts login items.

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
std::string cheminAutostart();

// Makes the entry start programme, writing it only when it says something
// else (missing folders are made, 0700). Its path in *chemin. False with a
// readable reason.
bool installerAutostart(const std::string& programme, std::string* chemin, std::string* erreur);

// Removes the entry; an absent one is no failure. Nothing, or why not.
std::optional<std::string> retirerAutostart();

}  // namespace Lanceur
