#include "update/remplacement.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <vector>

#include "platform/arbre.h"
#include "update/possession.h"

namespace MiseAJour {

std::optional<std::string> dossierRemplacement(const std::string& destination) {
    auto barre = destination.rfind('/');
    if (barre == std::string::npos) {
        errno = EINVAL;
        return std::nullopt;
    }
    const std::string modele = destination.substr(0, barre + 1) + std::string(prefixeRemplacement) + "XXXXXX";
    // A clean-up of another run may take a folder made here before it is
    // held: it is then gone, and another name is tried.
    for (int essai = 0; essai < essaisDossier; ++essai) {
        std::vector<char> tampon(modele.begin(), modele.end());
        tampon.push_back('\0');
        if (!::mkdtemp(tampon.data())) return std::nullopt;
        std::string dossier(tampon.data());
        if (posseder(dossier)) return dossier;
        const int erreur = errno;
        supprimerArbre(dossier);
        if (erreur != ENOENT) {
            errno = erreur;
            return std::nullopt;
        }
    }
    errno = EAGAIN;
    return std::nullopt;
}

int remplacer(const std::string& destination, const std::string& copie) {
    if (::renameat2(AT_FDCWD, copie.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) != 0) return errno;
    return 0;
}

}  // namespace MiseAJour
