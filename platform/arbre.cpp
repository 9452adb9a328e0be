#include "platform/arbre.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/fd.h"

namespace {

constexpr std::size_t blocCopie = 1u << 17;
// Never the set-id or sticky bits of a downloaded file, and never write
// permission for anyone but the owner: the signature does not cover modes,
// and a bundle that others may write is one whose executable they may swap
// before the relay next starts from it.
constexpr mode_t permissions = 0755;
// A copied folder stays writable by its owner whatever the image said (an
// image extracted without a mount is read-only): a folder without write
// permission can be neither moved into place nor removed by a later update.
constexpr mode_t dossierModifiable = S_IWUSR;
constexpr mode_t dossierPrive = 0700;
constexpr mode_t fichierPrive = 0600;
constexpr int ouvrirDossier = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct FermerDossier {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};
using Dossier = std::unique_ptr<DIR, FermerDossier>;

// A listing of the folder behind fd; the folder's own descriptor stays with the caller.
Dossier lister(int fd) {
    Fd copie(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copie) return nullptr;
    Dossier d(::fdopendir(copie.get()));
    if (d) copie.liberer();
    return d;
}

bool pointOuPointPoint(const char* nom) { return !std::strcmp(nom, ".") || !std::strcmp(nom, ".."); }

int copierDonnees(int source, int destination, std::vector<char>& tampon) {
    for (;;) {
        ssize_t n = ::read(source, tampon.data(), tampon.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (ssize_t fait = 0; fait < n;) {
            ssize_t m = ::write(destination, tampon.data() + fait, size_t(n - fait));
            if (m < 0 && errno == EINTR) continue;
            if (m < 0) return errno;
            if (m == 0) return EIO;
            fait += m;
        }
    }
}

int copierContenu(int source, int destination, int profondeur, std::vector<char>& tampon) {
    if (profondeur > profondeurArbreMax) return ELOOP;
    Dossier d = lister(source);
    if (!d) return errno;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d.get());
        if (!e) return errno;
        if (pointOuPointPoint(e->d_name)) continue;
        struct stat st;
        if (::fstatat(source, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (S_ISDIR(st.st_mode)) {
            // Filled while private, given its own permissions last, so that a
            // read-only folder of the image can still be copied into.
            if (::mkdirat(destination, e->d_name, dossierPrive) != 0) return errno;
            Fd de(::openat(source, e->d_name, ouvrirDossier));
            if (!de) return errno;
            Fd vers(::openat(destination, e->d_name, ouvrirDossier));
            if (!vers) return errno;
            if (int r = copierContenu(de.get(), vers.get(), profondeur + 1, tampon)) return r;
            if (::fchmod(vers.get(), (st.st_mode & permissions) | dossierModifiable) != 0) return errno;
        } else if (S_ISREG(st.st_mode)) {
            Fd de(::openat(source, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
            if (!de) return errno;
            Fd vers(::openat(destination, e->d_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             fichierPrive));
            if (!vers) return errno;
            if (int r = copierDonnees(de.get(), vers.get(), tampon)) return r;
            if (::fchmod(vers.get(), st.st_mode & permissions) != 0) return errno;
        } else if (S_ISLNK(st.st_mode)) {
            std::vector<char> cible(size_t(st.st_size) + 2);
            ssize_t n = ::readlinkat(source, e->d_name, cible.data(), cible.size());
            if (n < 0) return errno;
            if (size_t(n) >= cible.size() - 1) return ENAMETOOLONG;  // changed under us
            cible[size_t(n)] = '\0';
            if (::symlinkat(cible.data(), destination, e->d_name) != 0) return errno;
        } else {
            return EOPNOTSUPP;
        }
    }
}

void vider(int fd, int profondeur) {
    if (profondeur > profondeurArbreMax) return;
    struct stat st;
    // Entries of a read-only folder cannot be unlinked by its owner.
    if (::fstat(fd, &st) == 0 && (st.st_mode & dossierPrive) != dossierPrive)
        ::fchmod(fd, (st.st_mode & permissions) | dossierPrive);
    Dossier d = lister(fd);
    if (!d) return;
    while (dirent* e = ::readdir(d.get())) {
        if (pointOuPointPoint(e->d_name)) continue;
        if (::unlinkat(fd, e->d_name, 0) == 0) continue;
        Fd sous(::openat(fd, e->d_name, ouvrirDossier));
        if (!sous) continue;
        vider(sous.get(), profondeur + 1);
        ::unlinkat(fd, e->d_name, AT_REMOVEDIR);
    }
}

}  // namespace

int copierArbre(const std::string& source, const std::string& destination) {
    Fd de(::open(source.c_str(), ouvrirDossier));
    if (!de) return errno;
    struct stat st;
    if (::fstat(de.get(), &st) != 0) return errno;
    if (::mkdir(destination.c_str(), dossierPrive) != 0) return errno;
    Fd vers(::open(destination.c_str(), ouvrirDossier));
    if (!vers) return errno;
    std::vector<char> tampon(blocCopie);
    if (int r = copierContenu(de.get(), vers.get(), 0, tampon)) return r;
    if (::fchmod(vers.get(), (st.st_mode & permissions) | dossierModifiable) != 0) return errno;
    return 0;
}

bool supprimerArbre(const std::string& chemin) {
    if (::unlink(chemin.c_str()) != 0) {
        if (Fd fd(::open(chemin.c_str(), ouvrirDossier)); fd) {
            vider(fd.get(), 0);
            fd.reset();
            ::rmdir(chemin.c_str());
        }
    }
    struct stat st;
    return ::lstat(chemin.c_str(), &st) != 0 && errno == ENOENT;
}
