/*
 * Finds the image tool inside the running bundle and opens it. The tool is then run through its
 * descriptor path to attach a disk image read-only at a random folder, asking for property-list
 * output, and the mount point is read from that output. The open descriptor travels in the
 * Montage, so demonter runs the same file that attached the image.
 */
#include "update/image.h"

#include <fcntl.h>
#include <glib.h>

#include <memory>

#include "platform/paquet.h"
#include "platform/plist.h"
#include "update/constantes.h"
#include "update/processus.h"

namespace MiseAJour {

std::optional<std::string> cheminOutilImage() {
    auto paquet = Paquet::principal();
    if (!paquet) return std::nullopt;
    return *paquet + "/" + std::string(outilImage);
}

std::optional<std::string> pointDeMontage(std::string_view sortie) {
    Proprietes::Plist racine = Proprietes::analyser(sortie, sortieMax);
    if (!racine || plist_get_node_type(racine.get()) != PLIST_DICT) return std::nullopt;
    plist_t entites = plist_dict_get_item(racine.get(), std::string(cleEntites).c_str());
    if (!entites || plist_get_node_type(entites) != PLIST_ARRAY) return std::nullopt;
    uint32_t n = plist_array_get_size(entites);
    // Every entity must be a dictionary before any is searched. Entities with no text
    // "mount-point", or an empty one, are skipped; the first non-empty text wins.
    for (uint32_t i = 0; i < n; ++i)
        if (plist_get_node_type(plist_array_get_item(entites, i)) != PLIST_DICT) return std::nullopt;
    for (uint32_t i = 0; i < n; ++i) {
        plist_t point = plist_dict_get_item(plist_array_get_item(entites, i), std::string(clePointMontage).c_str());
        if (!point || plist_get_node_type(point) != PLIST_STRING) continue;
        // A text with a zero byte names no folder: the whole output is refused.
        auto chemin = Proprietes::texte(point);
        if (!chemin) return std::nullopt;
        if (!chemin->empty()) return chemin;
    }
    return std::nullopt;
}

namespace {

// The open tool as a path the kernel resolves even once its file is unlinked.
std::string cheminOuvert(const Fd& outil) { return "/proc/self/fd/" + std::to_string(outil.get()); }

}  // namespace

std::optional<Montage> monter(const std::string& dmg, const std::string& dossier) {
    auto chemin = cheminOutilImage();
    if (!chemin) return std::nullopt;
    Fd outil(::open(chemin->c_str(), O_RDONLY | O_CLOEXEC));
    if (!outil) return std::nullopt;
    auto sortie = executer(cheminOuvert(outil), {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountrandom",
                                                 dossier.empty() ? dossierTemporaire() : dossier,
                                                 "-plist", dmg});
    if (!sortie) return std::nullopt;
    auto point = pointDeMontage(*sortie);
    if (!point) return std::nullopt;
    // The descriptor moves into the Montage and stays open as long as that value lives. demonter
    // must therefore be called before the Montage is destroyed.
    return Montage{std::move(*point), std::move(outil)};
}

void demonter(const Montage& montage) {
    const std::string outil = cheminOuvert(montage.outil);
    // A successful plain detach ends here; only a refused one is retried with "-force".
    if (executer(outil, {"detach", montage.point, "-quiet"})) return;
    executer(outil, {"detach", montage.point, "-quiet", "-force"});
}

}  // namespace MiseAJour
