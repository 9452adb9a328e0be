#include "app/socket.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/commun.h"

std::optional<sockaddr_un> adresseUnix(std::string_view chemin) {
    if (chemin.empty() || std::int64_t(chemin.size()) > Commun::cheminSocketMax) return std::nullopt;
    if (chemin.find('\0') != std::string_view::npos) return std::nullopt;
    sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, chemin.data(), chemin.size());
    return a;
}

int connecterUnix(int fd, std::string_view chemin) {
    auto a = adresseUnix(chemin);
    if (!a) return ENAMETOOLONG;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) == 0) return 0;
    return errno;
}

bool ecrireTout(int fd, std::span<const std::uint8_t> octets) {
    size_t fait = 0;
    bool socket = true;
    while (fait < octets.size()) {
        ssize_t n = socket ? ::send(fd, octets.data() + fait, octets.size() - fait, MSG_NOSIGNAL)
                           : ::write(fd, octets.data() + fait, octets.size() - fait);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOTSOCK && socket) {
                socket = false;
                continue;
            }
            return false;
        }
        if (n == 0) return false;
        fait += size_t(n);
    }
    return true;
}

bool ecrireTout(int fd, std::string_view octets) {
    return ecrireTout(fd, std::span(reinterpret_cast<const std::uint8_t*>(octets.data()), octets.size()));
}

bool ecrireLigne(int fd, std::string_view texte) {
    std::string ligne;
    ligne.reserve(texte.size() + 1);
    ligne.append(texte);
    ligne.push_back('\n');
    return ecrireTout(fd, std::string_view(ligne));
}

void sansSigpipe(int) {}

namespace {

void delai(int fd, int option, std::int64_t secondes) {
    timeval tv{};
    tv.tv_sec = time_t(secondes);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

void delaiLecture(int fd, std::int64_t secondes) { delai(fd, SO_RCVTIMEO, secondes); }

void delaiEcriture(int fd, std::int64_t secondes) { delai(fd, SO_SNDTIMEO, secondes); }

std::string nomErrno(int numero) {
    switch (numero) {
        case EPERM: return "EPERM";
        case ENOENT: return "ENOENT";
        case EACCES: return "EACCES";
        case ENOTDIR: return "ENOTDIR";
        case ENOTSOCK: return "ENOTSOCK";
        case EPROTOTYPE: return "EPROTOTYPE";
        case ECONNRESET: return "ECONNRESET";
        case ETIMEDOUT: return "ETIMEDOUT";
        case ECONNREFUSED: return "ECONNREFUSED";
        case ELOOP: return "ELOOP";
        case ENAMETOOLONG: return "ENAMETOOLONG";
        default: return "EIO";
    }
}

std::string nomErreurSysteme(int numero) {
    if (const char* nom = ::strerrorname_np(numero)) return nom;
    return "E" + std::to_string(numero);
}
