/*
 * Reads a file or a descriptor to its end into a string, stopping with EFBIG past max bytes.
 */
#include "platform/lecture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"

namespace Lecture {

int lireTout(int fd, std::size_t max, std::string& resultat) {
    resultat.clear();
    char tampon[8192];
    for (;;) {
        ssize_t n = ::read(fd, tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        // The check comes before the append. With max 100 and 96 bytes kept, a read of 8 bytes
        // returns EFBIG and resultat still holds the 96.
        if (resultat.size() + std::size_t(n) > max) return EFBIG;
        resultat.append(tampon, std::size_t(n));
    }
}

int lireFichier(const std::string& chemin, std::size_t max, std::string& resultat) {
    Fd fd(::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return errno;
    return lireTout(fd.get(), max, resultat);
}

}  // namespace Lecture
