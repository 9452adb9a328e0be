#pragma once
// Application bundles: "X.app/Contents/MacOS/<exe>" and "X.app/Contents/Info.plist".

#include <optional>
#include <string>
#include <string_view>

namespace Paquet {

// Absolute path of the running executable (/proc/self/exe), symbolic links resolved.
std::optional<std::string> executable();

// The bundle that holds an executable laid out as B/Contents/MacOS/<exe>, or nothing.
std::optional<std::string> paquetDe(std::string_view executable);

// The bundle of the running executable, or nothing outside a bundle.
std::optional<std::string> principal();

// A text value of B/Contents/Info.plist (XML or binary, a UTF-8 byte order
// mark tolerated); nothing when the file, the key or a text value is missing.
std::optional<std::string> infoChaine(std::string_view paquet, std::string_view cle);

// The same lookup in a property list already in memory.
std::optional<std::string> plistChaine(std::string_view contenu, std::string_view cle);

}  // namespace Paquet
