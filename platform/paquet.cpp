#include "platform/paquet.h"

#include <fcntl.h>
#include <limits.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/fd.h"

namespace Paquet {

namespace {

// Info.plist files are a few kilobytes; refuse anything absurd before reading it.
constexpr size_t infoMax = 1 << 20;

std::optional<std::string> lireFichier(const std::string& chemin, size_t max) {
    Fd fd(::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::nullopt;
    std::string contenu;
    char tampon[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (contenu.size() + size_t(n) > max) return std::nullopt;
        contenu.append(tampon, size_t(n));
    }
    return contenu;
}

std::string parent(std::string_view p) {
    auto i = p.rfind('/');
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
    ssize_t n = ::readlink("/proc/self/exe", tampon, PATH_MAX);
    if (n <= 0) return std::nullopt;
    return std::string(tampon, size_t(n));
}

std::optional<std::string> paquetDe(std::string_view exe) {
    std::string macos = parent(exe);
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
    if (contenu.starts_with("\xEF\xBB\xBF")) contenu.remove_prefix(3);
    if (contenu.empty() || contenu.size() > infoMax) return std::nullopt;
    plist_t racine = nullptr;
    plist_from_memory(contenu.data(), uint32_t(contenu.size()), &racine);
    std::unique_ptr<void, void (*)(plist_t)> garde(racine, plist_free);
    if (!racine || plist_get_node_type(racine) != PLIST_DICT) return std::nullopt;
    plist_t valeur = plist_dict_get_item(racine, std::string(cle).c_str());
    if (!valeur || plist_get_node_type(valeur) != PLIST_STRING) return std::nullopt;
    // By pointer and length: the copying getter aborts on a zero byte inside
    // the text, and a downloaded Info.plist may hold anything.
    uint64_t longueur = 0;
    const char* texte = plist_get_string_ptr(valeur, &longueur);
    // No Info.plist text of ours holds a zero byte: such a value is garbage.
    if (!texte || std::memchr(texte, 0, size_t(longueur))) return std::nullopt;
    return std::string(texte, size_t(longueur));
}

std::optional<std::string> infoChaine(std::string_view paquet, std::string_view cle) {
    auto contenu = lireFichier(std::string(paquet) + "/Contents/Info.plist", infoMax);
    if (!contenu) return std::nullopt;
    return plistChaine(*contenu, cle);
}

}  // namespace Paquet
