#include "ui/copie.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <filesystem>

#include "platform/arbre.h"
#include "update/possession.h"
#include "update/remplacement.h"

namespace fs = std::filesystem;

bool installerCopie(const std::string& source, const std::string& cible) {
    auto dossier = MiseAJour::dossierRemplacement(cible);
    if (!dossier) return false;
    const std::string copie = *dossier + "/" + fs::path(cible).filename().string();
    // The copy is whole before anything at cible is touched: a copy that
    // fails (a full disk) leaves what was installed there as it was. What it
    // replaces takes the copy's place in the held folder and goes with it.
    bool fait = copierArbre(source, copie) == 0;
    if (fait) {
        const int e = MiseAJour::remplacer(cible, copie);
        if (e == 0) {
            // An old copy that cannot be removed stops the move, as it always
            // has: it goes back in place and the new copy goes.
            if (!supprimerArbre(copie)) {
                MiseAJour::remplacer(cible, copie);
                fait = false;
            }
        } else {
            fait = e == ENOENT &&
                   ::renameat2(AT_FDCWD, copie.c_str(), AT_FDCWD, cible.c_str(), RENAME_NOREPLACE) == 0;
        }
    }
    MiseAJour::supprimerPossede(*dossier);
    return fait;
}
