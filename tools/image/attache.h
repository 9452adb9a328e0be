#pragma once
// The three ways of attaching a squashfs image read-only, tried in order, and
// the matching detach.

#include <optional>
#include <string>

namespace Image {

// Where the tools live on Debian; never looked up in PATH.
inline constexpr const char* squashfuse = "/usr/bin/squashfuse";
inline constexpr const char* fusermount = "/usr/bin/fusermount3";
inline constexpr const char* unsquashfs = "/usr/bin/unsquashfs";
inline constexpr const char* controleBoucle = "/dev/loop-control";

inline constexpr std::string_view prefixePoint = "orvane-image-";
inline constexpr std::string_view typeFuse = "fuse.squashfuse";
inline constexpr std::string_view typeNoyau = "squashfs";
// Another process can take the free loop device between asking and claiming it.
inline constexpr int essaisBoucle = 8;

enum class Methode { fuse, boucle, extraction };

struct Attache {
    Methode methode;
    std::string point;   // the new mount point (an absolute path without links)
    std::string source;  // the loop device, or the image itself
};

// Attaches the image at a new random folder of `dossier`: squashfuse, else a
// kernel loop mount, else an extraction into a read-only folder. Nothing on
// failure, and no folder left behind.
std::optional<Attache> attacher(const std::string& image, const std::string& dossier);

// Undoes whichever attach made `point` and removes its folder. Nothing on
// success, else what went wrong. Refuses anything this tool did not attach:
// another file system, or a folder without the extraction's mark. With
// `force`, a busy mount is detached lazily.
std::optional<std::string> detacher(const std::string& point, bool force);

}  // namespace Image
