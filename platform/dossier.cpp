#include "platform/dossier.h"

#include <sys/stat.h>

#include <cerrno>

int creerDossiers(const std::string& chemin, mode_t mode) {
    if (chemin.empty()) return ENOENT;
    // Each prefix ending before a '/' (and the whole path), from the root down.
    for (size_t fin = chemin.find('/', 1);; fin = chemin.find('/', fin + 1)) {
        const std::string niveau = chemin.substr(0, fin);
        if (!niveau.empty() && niveau.back() != '/') {
            if (::mkdir(niveau.c_str(), mode) == 0) {
                // The umask may have taken bits away; a folder we just made
                // gets exactly what was asked.
                if (::chmod(niveau.c_str(), mode) != 0) return errno;
            } else if (errno != EEXIST) {
                return errno;
            } else {
                struct stat st{};
                if (::stat(niveau.c_str(), &st) != 0) return errno;
                if (!S_ISDIR(st.st_mode)) return ENOTDIR;
            }
        }
        if (fin == std::string::npos) return 0;
    }
}
