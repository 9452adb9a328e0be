/*
 * Finds the application bundle around the running executable from the shape of its path. Also
 * reads text values from a bundle's Contents/Info.plist, which Proprietes::analyser parses under a
 * cap of 1 << 20 bytes.
 */
#include "platform/paquet.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include "platform/lecture.h"
#include "platform/plist.h"

namespace Paquet {

namespace {

// Info.plist files are a few kilobytes; refuse anything absurd before reading it.
constexpr size_t infoMax = 1 << 20;

std::string parent(std::string_view p) {
    auto i = p.rfind('/');
    // A path with no slash has no parent. paquetDe's name checks then fail on the empty result.
    if (i == std::string_view::npos) return {};
    return std::string(p.substr(0, i));
}

std::string_view nom(std::string_view p) {
    auto i = p.rfind('/');
    return i == std::string_view::npos ? p : p.substr(i + 1);
}

}  // namespace

std::optional<std::string> executable() {
    char tampon[PATH_MAX + 1];
    // readlink adds no terminating zero, so the string is built from the length n.
    ssize_t n = ::readlink("/proc/self/exe", tampon, PATH_MAX);
    if (n <= 0) return std::nullopt;
    return std::string(tampon, size_t(n));
}

std::optional<std::string> paquetDe(std::string_view exe) {
    std::string macos = parent(exe);
    // For /opt/X.app/Contents/MacOS/x, macos is /opt/X.app/Contents/MacOS, contents is
    // /opt/X.app/Contents and the bundle is /opt/X.app. The bundle's own name is not checked.
    if (nom(macos) != "MacOS") return std::nullopt;
    std::string contents = parent(macos);
    if (nom(contents) != "Contents") return std::nullopt;
    std::string paquet = parent(contents);
    if (paquet.empty()) return std::nullopt;
    return paquet;
}

std::optional<std::string> principal() {
    auto exe = executable();
    if (!exe) return std::nullopt;
    return paquetDe(*exe);
}

std::optional<std::string> plistChaine(std::string_view contenu, std::string_view cle) {
    Proprietes::Plist garde = Proprietes::analyser(contenu, infoMax);
    plist_t racine = garde.get();
    if (!racine || plist_get_node_type(racine) != PLIST_DICT) return std::nullopt;
    return Proprietes::texte(plist_dict_get_item(racine, std::string(cle).c_str()));
}

std::optional<std::string> infoChaine(std::string_view paquet, std::string_view cle) {
    std::string contenu;
    if (Lecture::lireFichier(std::string(paquet) + "/Contents/Info.plist", infoMax, contenu) != 0)
        return std::nullopt;
    return plistChaine(contenu, cle);
}

}  // namespace Paquet
