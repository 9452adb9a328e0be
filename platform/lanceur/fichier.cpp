/*
 * Reads and replaces whole small files for the launch service. lireFichier wraps
 * Lecture::lireFichier and turns its errno into a readable reason. remplacerFichier writes a
 * temporary file named after the process id beside the target, syncs it and renames it over the
 * target.
 */
#include "platform/lanceur/fichier.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fd.h"
#include "platform/lecture.h"

namespace Lanceur {

std::optional<std::string> lireFichier(const std::string& chemin, size_t max, std::string* erreur,
                                       int* erreurSysteme) {
    auto echec = [&](int e, std::string raison) -> std::optional<std::string> {
        if (erreurSysteme) *erreurSysteme = e;
        if (erreur) *erreur = std::move(raison);
        return std::nullopt;
    };
    std::string contenu;
    const int e = Lecture::lireFichier(chemin, max, contenu);
    // An oversized file reports 0 as its system error, so a caller that tests for ENOENT cannot
    // mistake it for a missing file.
    if (e == EFBIG) return echec(0, chemin + " is larger than " + std::to_string(max) + " bytes");
    if (e != 0) return echec(e, chemin + ": " + std::strerror(e));
    return contenu;
}

bool remplacerFichier(const std::string& chemin, std::string_view contenu, mode_t mode, std::string* erreur) {
    const std::string temporaire = chemin + ".tmp-" + std::to_string(::getpid());
    auto echec = [&](const std::string& quoi) {
        // errno is saved first because the unlink below may overwrite it before the message is
        // built.
        int e = errno;
        ::unlink(temporaire.c_str());
        if (erreur) *erreur = quoi + " " + temporaire + ": " + std::strerror(e);
        return false;
    };
    Fd fd(::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, mode));
    if (!fd) return echec("cannot create");
    size_t fait = 0;
    while (fait < contenu.size()) {
        ssize_t n = ::write(fd.get(), contenu.data() + fait, contenu.size() - fait);
        if (n < 0 && errno == EINTR) continue;
        // A write returning 0 sets no errno, so EIO is set to give the message a meaning.
        if (n == 0) errno = EIO;
        if (n <= 0) return echec("cannot write");
        fait += size_t(n);
    }
    // On disk before it takes the name: a crash leaves the old file, not an empty one.
    if (::fsync(fd.get()) != 0) return echec("cannot sync");
    fd.reset();
    if (::rename(temporaire.c_str(), chemin.c_str()) != 0) return echec("cannot rename");
    return true;
}

}  // namespace Lanceur
