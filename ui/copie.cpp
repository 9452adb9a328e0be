#include "ui/copie.h"

#include <fcntl.h>
#include <stdio.h>

#include <filesystem>

#include "platform/arbre.h"
#include "update/possession.h"
#include "update/remplacement.h"

namespace fs = std::filesystem;

bool installerCopie(const std::string& source, const std::string& cible) {
    if (!supprimerArbre(cible)) return false;
    auto dossier = MiseAJour::dossierRemplacement(cible);
    if (!dossier) return false;
    const std::string copie = *dossier + "/" + fs::path(cible).filename().string();
    const bool fait = copierArbre(source, copie) == 0 &&
                      ::renameat2(AT_FDCWD, copie.c_str(), AT_FDCWD, cible.c_str(), RENAME_NOREPLACE) == 0;
    MiseAJour::supprimerPossede(*dossier);
    return fait;
}
