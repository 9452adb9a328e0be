#pragma once
// What is mounted where, from the kernel's own table of this mount namespace.

#include <optional>
#include <string>
#include <string_view>

namespace Image {

// The file-system type of the topmost mount at exactly that absolute path
// (as /proc/self/mountinfo spells it), or nothing when nothing is mounted there.
std::optional<std::string> typeMonte(std::string_view point);

// The mount-point field of mountinfo with its octal escapes (\040 for a space) undone.
std::string decoder(std::string_view champ);

}  // namespace Image
