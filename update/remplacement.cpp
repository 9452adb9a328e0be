#include "update/remplacement.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <vector>

namespace MiseAJour {

std::optional<std::string> dossierRemplacement(const std::string& destination) {
    auto barre = destination.rfind('/');
    if (barre == std::string::npos) {
        errno = EINVAL;
        return std::nullopt;
    }
    std::string modele = destination.substr(0, barre + 1) + std::string(prefixeRemplacement) + "XXXXXX";
    std::vector<char> tampon(modele.begin(), modele.end());
    tampon.push_back('\0');
    if (!::mkdtemp(tampon.data())) return std::nullopt;
    return std::string(tampon.data());
}

int remplacer(const std::string& destination, const std::string& copie) {
    if (::renameat2(AT_FDCWD, copie.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) != 0) return errno;
    return 0;
}

}  // namespace MiseAJour
