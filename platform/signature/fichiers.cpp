/*
 * Low-level file helpers for signing and validation. sha256 hashes a buffer and hacher hashes a
 * byte range of a file. lireA and lireTout read exact or bounded amounts. ouvrirDessous opens a
 * path without leaving a given folder, and ecrireAtomique replaces a file through a temporary and
 * a rename. Each function loops over short reads or writes and retries on EINTR, and each except
 * sha256 and ouvrirDessous reports a status code.
 */
#include "platform/signature/fichiers.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/lecture.h"
#include "platform/signature/constantes.h"
#include "platform/signature/statut.h"

namespace Signature {

namespace {

struct LibererMd {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Empreinte sha256(std::string_view octets) {
    Empreinte e{};
    unsigned int n = 0;
    EVP_Digest(octets.data(), octets.size(), e.data(), &n, EVP_sha256(), nullptr);
    return e;
}

int hacher(int fd, std::uint64_t debut, std::uint64_t longueur, Empreinte& resultat) {
    std::unique_ptr<EVP_MD_CTX, LibererMd> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return systeme;
    // Never empty, even when longueur is 0; in that case the loop does not run and the result is
    // the hash of no bytes.
    std::vector<char> bloc(std::size_t(std::min<std::uint64_t>(longueur, blocLecture)) + 1);
    std::uint64_t pos = debut;
    std::uint64_t reste = longueur;
    while (reste > 0) {
        std::size_t voulu = std::size_t(std::min<std::uint64_t>(reste, bloc.size()));
        ssize_t n = ::pread(fd, bloc.data(), voulu, off_t(pos));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systeme;
        // A read at end of file before the range is covered means the file is now shorter than the
        // range asked for.
        if (n == 0) return ressourceModifiee;  // shorter than when it was measured
        if (EVP_DigestUpdate(ctx.get(), bloc.data(), std::size_t(n)) != 1) return systeme;
        pos += std::uint64_t(n);
        reste -= std::uint64_t(n);
    }
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx.get(), resultat.data(), &n) != 1 || n != resultat.size()) return systeme;
    return succes;
}

int lireA(int fd, std::uint64_t debut, std::size_t longueur, std::string& resultat) {
    resultat.assign(longueur, '\0');
    std::size_t lu = 0;
    while (lu < longueur) {
        ssize_t n = ::pread(fd, resultat.data() + lu, longueur - lu, off_t(debut + lu));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systeme;
        // The range runs past the end of the file.
        if (n == 0) return formatInvalide;
        lu += std::size_t(n);
    }
    return succes;
}

int lireTout(int fd, std::size_t max, std::string& resultat) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return systeme;
    if (!S_ISREG(st.st_mode)) return ressourceType;
    if (std::uint64_t(st.st_size) > max) return limiteDepassee;
    // One read asks for a byte more than fstat's size: getting exactly that
    // size means the whole file was read, without a second read only to meet
    // its end (a system call on every connect). A file that is shorter or
    // longer than it said is read on to its end.
    const std::size_t taille = std::size_t(st.st_size);
    resultat.resize(taille + 1);
    ssize_t n;
    do {
        n = ::read(fd, resultat.data(), taille + 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return systeme;
    resultat.resize(std::size_t(n));
    if (std::size_t(n) == taille) return succes;
    // The first read returned more than fstat's size. Reading goes on with only the remaining
    // budget: with max 100 and an 11-byte first read, at most 89 more bytes are allowed.
    if (resultat.size() > max) return limiteDepassee;
    std::string reste;
    const int e = Lecture::lireTout(fd, max - std::min(max, resultat.size()), reste);
    resultat += reste;
    // Lecture::lireTout reports an errno-style code; EFBIG means the budget ran out.
    if (e == EFBIG) return limiteDepassee;
    if (e != 0) {
        errno = e;
        return systeme;
    }
    return succes;
}

Fd ouvrirDessous(int racine, std::string_view relatif, int drapeaux, bool suivreLiens) {
    open_how how{};
    // openat2 refuses any flag that O_PATH ignores, O_NOCTTY included.
    how.flags = std::uint64_t(drapeaux | O_CLOEXEC | ((drapeaux & O_PATH) ? 0 : O_NOCTTY));
    // RESOLVE_BENEATH keeps the resolution inside racine, and RESOLVE_NO_MAGICLINKS refuses
    // /proc-style links even when suivreLiens is set.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (suivreLiens ? 0 : RESOLVE_NO_SYMLINKS);
    std::string chemin(relatif);
    long fd;
    do {
        fd = ::syscall(SYS_openat2, racine, chemin.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return Fd(int(fd));
}

int ecrireAtomique(const std::string& chemin, std::string_view contenu, unsigned mode) {
    // The temporary is named with the process id and sits in the same folder as chemin, so the
    // rename stays within one filesystem.
    std::string temporaire = chemin + ".tmp-" + std::to_string(::getpid());
    // O_NOFOLLOW refuses a symbolic link at the temporary's name, and O_TRUNC discards a temporary
    // left by an earlier run of the same pid.
    Fd fd(::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd) return systeme;
    std::size_t ecrit = 0;
    while (ecrit < contenu.size()) {
        ssize_t n = ::write(fd.get(), contenu.data() + ecrit, contenu.size() - ecrit);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::unlink(temporaire.c_str());
            return systeme;
        }
        ecrit += std::size_t(n);
    }
    // fchmod sets the exact mode, which open's umask and an existing temporary would otherwise
    // alter. fsync puts the content on disk before the rename makes it visible under chemin.
    if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) {
        ::unlink(temporaire.c_str());
        return systeme;
    }
    fd.reset();
    // Until the rename, chemin keeps its old content; a failure at any step removes the temporary
    // and leaves chemin untouched.
    if (::rename(temporaire.c_str(), chemin.c_str()) != 0) {
        ::unlink(temporaire.c_str());
        return systeme;
    }
    return succes;
}

}  // namespace Signature
