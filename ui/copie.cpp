#include "ui/copie.h"

#include <fcntl.h>
#include <stdio.h>

#include <filesystem>
#include <system_error>

#include "update/possession.h"
#include "update/remplacement.h"

namespace fs = std::filesystem;

bool supprimerElement(const std::string& chemin) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(chemin, ec))) return !ec || ec == std::errc::no_such_file_or_directory;
    fs::remove_all(chemin, ec);
    if (ec) return false;
    return !fs::exists(fs::symlink_status(chemin, ec));
}

bool copierPaquet(const std::string& source, const std::string& destination) {
    std::error_code ec;
    fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec;
}

bool installerCopie(const std::string& source, const std::string& cible) {
    if (!supprimerElement(cible)) return false;
    auto dossier = MiseAJour::dossierRemplacement(cible);
    if (!dossier) return false;
    const std::string copie = *dossier + "/" + fs::path(cible).filename().string();
    const bool fait = copierPaquet(source, copie) &&
                      ::renameat2(AT_FDCWD, copie.c_str(), AT_FDCWD, cible.c_str(), RENAME_NOREPLACE) == 0;
    MiseAJour::supprimerPossede(*dossier);
    return fait;
}
