#include "platform/dossier.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fd.h"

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

int dossierAMoi(const std::string& chemin, bool fermer) {
    struct stat st{};
    if (::lstat(chemin.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (st.st_uid != ::getuid()) return EPERM;
    if ((st.st_mode & 022) == 0) return 0;
    if (!fermer) return EACCES;
    // Changed through the folder itself, which must still be the one looked
    // at: the path may have been swapped for a link meanwhile.
    Fd d(::open(chemin.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!d) return errno == ELOOP ? ENOTDIR : errno;
    struct stat ouvert{};
    if (::fstat(d.get(), &ouvert) != 0) return errno;
    if (ouvert.st_dev != st.st_dev || ouvert.st_ino != st.st_ino || ouvert.st_uid != ::getuid()) return EPERM;
    return ::fchmod(d.get(), ouvert.st_mode & 0700) == 0 ? 0 : errno;
}
