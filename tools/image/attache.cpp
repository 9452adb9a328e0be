#include "tools/image/attache.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/fd.h"
#include "tools/image/montages.h"
#include "platform/arbre.h"
#include "update/processus.h"

namespace Image {

namespace {

constexpr unsigned long optionsMontage = MS_RDONLY | MS_NODEV | MS_NOSUID;
constexpr const char* optionsFuse = "ro,nodev,nosuid";
// No write bit, and no set-id bit: unsquashfs run as root restores them, and
// unlike the mounts an extracted folder has no nosuid to defuse them.
constexpr mode_t sansEcriture = ~mode_t(0222 | S_ISUID | S_ISGID);
constexpr int profondeurMax = profondeurArbreMax;

std::optional<std::string> resoudre(const std::string& chemin) {
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(chemin.c_str(), nullptr), &std::free);
    if (!r) return std::nullopt;
    return std::string(r.get());
}

std::string parent(const std::string& chemin) { return chemin.substr(0, chemin.rfind('/')); }
std::string nom(const std::string& chemin) { return chemin.substr(chemin.rfind('/') + 1); }

// ---- squashfuse ------------------------------------------------------------

bool parFuse(const std::string& image, const std::string& point) {
    // squashfuse leaves a daemon behind, so none of its streams may be a pipe we wait on.
    if (MiseAJour::lancerSilencieux(squashfuse, {"-o", optionsFuse, image, point}) != 0) return false;
    auto type = typeMonte(point);
    if (type == std::string(typeFuse)) return true;
    // Something else came up there: take it down before another method tries.
    if (type) MiseAJour::lancerSilencieux(fusermount, {"-u", "-q", "-z", point});
    return false;
}

// ---- kernel loop mount -------------------------------------------------------

bool parBoucle(const std::string& image, const std::string& point, std::string& peripherique) {
    Fd fichier(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    Fd controle(::open(controleBoucle, O_RDWR | O_CLOEXEC));
    if (!fichier || !controle) return false;
    for (int essai = 0; essai < essaisBoucle; ++essai) {
        int numero = ::ioctl(controle.get(), LOOP_CTL_GET_FREE);
        if (numero < 0) return false;
        std::string chemin = "/dev/loop" + std::to_string(numero);
        Fd boucle(::open(chemin.c_str(), O_RDWR | O_CLOEXEC));
        if (!boucle) boucle.reset(::open(chemin.c_str(), O_RDONLY | O_CLOEXEC));
        if (!boucle) return false;
        loop_config config{};
        config.fd = unsigned(fichier.get());
        // Autoclear: the device frees itself once the mount lets go of it,
        // so detaching only has to unmount.
        config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
        std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
        if (::ioctl(boucle.get(), LOOP_CONFIGURE, &config) != 0) {
            if (errno == EBUSY) continue;
            return false;
        }
        if (::mount(chemin.c_str(), point.c_str(), std::string(typeNoyau).c_str(), optionsMontage, nullptr) != 0) {
            ::ioctl(boucle.get(), LOOP_CLR_FD, 0);
            return false;
        }
        peripherique = chemin;
        return true;
    }
    return false;
}

// ---- extraction --------------------------------------------------------------

// The mark that tells detach this folder is an extraction of ours, and which
// one: without it, detach would remove whatever folder it was given.
std::string cheminMarque(const std::string& point) { return parent(point) + "/." + nom(point); }

std::string identite(const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "\n";
}

// False when some folder or file could not be made read-only.
bool retirerEcriture(int fd, int profondeur) {
    if (profondeur > profondeurMax) return false;
    Fd copie(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    DIR* d = copie ? ::fdopendir(copie.get()) : nullptr;
    if (!d) return false;
    copie.liberer();
    bool ok = true;
    while (dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            Fd sous(::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            ok = sous && retirerEcriture(sous.get(), profondeur + 1) &&
                 ::fchmod(sous.get(), st.st_mode & sansEcriture) == 0 && ok;
        } else if (S_ISREG(st.st_mode)) {
            ok = ::fchmodat(fd, e->d_name, st.st_mode & sansEcriture, 0) == 0 && ok;
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            // A device node has no place in an application image.
            ok = false;
        }
    }
    ::closedir(d);
    return ok;
}

bool parExtraction(const std::string& image, const std::string& point) {
    // -f: the folder exists already (it was made with a random name).
    if (MiseAJour::lancerSilencieux(unsquashfs, {"-no-xattrs", "-no-progress", "-quiet", "-strict-errors", "-f",
                                                 "-d", point, image}) != 0)
        return false;
    Fd racine(::open(point.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!racine || ::fstat(racine.get(), &st) != 0) return false;
    Fd marque(::open(cheminMarque(point).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!marque) return false;
    std::string texte = identite(st);
    if (::write(marque.get(), texte.data(), texte.size()) != ssize_t(texte.size())) {
        ::unlink(cheminMarque(point).c_str());
        return false;
    }
    if (retirerEcriture(racine.get(), 0) && ::fchmod(racine.get(), st.st_mode & sansEcriture) == 0) return true;
    ::unlink(cheminMarque(point).c_str());
    return false;
}

bool marqueValide(const std::string& point) {
    Fd marque(::open(cheminMarque(point).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!marque || ::lstat(point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    char tampon[64];
    ssize_t n = ::read(marque.get(), tampon, sizeof tampon);
    return n > 0 && std::string(tampon, size_t(n)) == identite(st);
}

}  // namespace

std::optional<Attache> attacher(const std::string& image, const std::string& dossier) {
    auto fichier = resoudre(image);
    auto base = resoudre(dossier);
    struct stat st;
    if (!fichier || !base || ::stat(fichier->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string modele = *base + "/" + std::string(prefixePoint) + "XXXXXX";
    std::vector<char> tampon(modele.begin(), modele.end());
    tampon.push_back('\0');
    if (!::mkdtemp(tampon.data())) return std::nullopt;
    std::string point(tampon.data());

    if (parFuse(*fichier, point)) return Attache{Methode::fuse, point, *fichier};
    std::string peripherique;
    if (parBoucle(*fichier, point, peripherique)) return Attache{Methode::boucle, point, peripherique};
    if (parExtraction(*fichier, point)) return Attache{Methode::extraction, point, *fichier};
    // A failed extraction may have left part of the tree.
    supprimerArbre(point);
    return std::nullopt;
}

std::optional<std::string> detacher(const std::string& donne, bool force) {
    auto point = resoudre(donne);
    if (!point) return donne + ": " + std::strerror(errno);
    // Only the folders attach makes: never a mount of the same type made by someone else.
    if (!nom(*point).starts_with(prefixePoint)) return *point + ": not an image attached by this tool";
    if (auto type = typeMonte(*point)) {
        if (*type == typeFuse) {
            std::vector<std::string> arguments = {"-u", "-q"};
            if (force) arguments.push_back("-z");
            arguments.push_back(*point);
            if (MiseAJour::lancerSilencieux(fusermount, arguments) != 0) return *point + ": could not unmount";
        } else if (*type == typeNoyau) {
            if (::umount2(point->c_str(), force ? MNT_DETACH : 0) != 0) return *point + ": " + std::strerror(errno);
        } else {
            return *point + ": not an image attached by this tool";
        }
        ::rmdir(point->c_str());
        return std::nullopt;
    }
    if (!marqueValide(*point)) return *point + ": not an image attached by this tool";
    supprimerArbre(*point);
    // The mark stays with a tree that could not go, so a later detach may try again.
    struct stat st;
    if (::lstat(point->c_str(), &st) == 0) return *point + ": could not remove the extracted image";
    ::unlink(cheminMarque(*point).c_str());
    return std::nullopt;
}

}  // namespace Image
