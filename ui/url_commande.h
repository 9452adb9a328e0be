#pragma once
// The address through which the main application asks for an update:
// orvane-agent://mettre-a-jour with an optional "version" query item.

#include <optional>
#include <string>
#include <string_view>

struct CommandeMaj {
    // Absent when the address names no usable version.
    std::optional<std::string> version;

    friend bool operator==(const CommandeMaj&, const CommandeMaj&) = default;
};

// The update request an address carries, or nothing when it is not one
// (another scheme or host, or not an address at all). Scheme and host are
// compared in lower case; the path and other query items do not matter. The
// first item named exactly "version" counts, and only when its value is a
// version text.
std::optional<CommandeMaj> lireCommande(std::string_view adresse);
