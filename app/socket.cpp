/*
 * Wraps Unix-domain socket calls in helpers that return plain values: building and connecting to a
 * path, writing every byte, taking one line, and passing descriptors with SCM_RIGHTS. A line is
 * taken by peeking, then reading exactly the peeked bytes up to the line feed. envoyerDescripteurs
 * splits its list into messages of at most descripteursParMessage, and recevoirDescripteurs reads
 * one message per call, so a longer list takes one call per message.
 */
#include "app/socket.h"

#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/commun.h"

std::optional<sockaddr_un> adresseUnix(std::string_view chemin) {
    if (chemin.empty() || std::int64_t(chemin.size()) > Commun::cheminSocketMax) return std::nullopt;
    // A zero byte inside the path is refused rather than letting the address name a shorter path.
    if (chemin.find('\0') != std::string_view::npos) return std::nullopt;
    sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, chemin.data(), chemin.size());
    return a;
}

int connecterUnix(int fd, std::string_view chemin) {
    auto a = adresseUnix(chemin);
    // Every rejected path, whether empty or holding a zero byte, is reported as ENAMETOOLONG.
    if (!a) return ENAMETOOLONG;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) == 0) return 0;
    return errno;
}

bool ecrireTout(int fd, std::span<const std::uint8_t> octets) {
    size_t fait = 0;
    // Starts with send so that MSG_NOSIGNAL applies. On a descriptor that is not a socket, such as
    // standard error on a terminal, the first ENOTSOCK switches the remaining bytes to write.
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
        // A write taking no bytes would loop forever, so it counts as a failure.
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

Morceau prendreLigne(int fd, std::string& ligne, std::size_t max, int drapeaux) {
    char bloc[256];
    // The room left before max, capped at one 256-byte block. The inner min keeps the subtraction
    // from wrapping, and a full ligne gives 0 and partiel without reading.
    const std::size_t voulu = std::min(sizeof bloc, max - std::min(max, ligne.size()));
    if (voulu == 0) return Morceau::partiel;
    const ssize_t n = ::recv(fd, bloc, voulu, MSG_PEEK | drapeaux);
    // EINTR and EAGAIN (from MSG_DONTWAIT or a receive time-out) mean try later; any other error
    // is fin.
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? Morceau::rien : Morceau::fin;
    if (n == 0) return Morceau::fin;
    const char* fin = static_cast<const char*>(std::memchr(bloc, '\n', std::size_t(n)));
    // Example: the look sees "OK\nXY", so fin is at 2 and pris is 3; "OK" is appended and "XY"
    // stays queued.
    const std::size_t pris = fin ? std::size_t(fin - bloc) + 1 : std::size_t(n);
    // Takes exactly the bytes looked at, still queued: nobody else reads
    // this socket meanwhile. A line sent in one piece costs one look and one
    // read instead of a read per byte.
    ssize_t lus;
    do {
        lus = ::recv(fd, bloc, pris, 0);
    } while (lus < 0 && errno == EINTR);
    // Any count other than the peeked one leaves ligne out of step with the stream, so it ends as
    // fin.
    if (lus < 0 || std::size_t(lus) != pris) return Morceau::fin;
    ligne.append(bloc, fin ? pris - 1 : pris);
    return fin ? Morceau::ligne : Morceau::partiel;
}

namespace {

// One byte of payload and room for n descriptors, as one message.
struct MessageDescripteurs {
    explicit MessageDescripteurs(std::size_t n) : controle(CMSG_SPACE(sizeof(int) * n)) {
        entete.msg_iov = &iov;
        entete.msg_iovlen = 1;
        entete.msg_control = controle.data();
        entete.msg_controllen = controle.size();
    }
    // Copies are deleted because iov and entete point into this object's own fields, which a copy
    // would still reference.
    MessageDescripteurs(const MessageDescripteurs&) = delete;
    MessageDescripteurs& operator=(const MessageDescripteurs&) = delete;

    char octet = 0;
    iovec iov{&octet, 1};
    std::vector<char> controle;
    msghdr entete{};
};

}  // namespace

bool envoyerDescripteurs(int canal, std::span<const int> fds) {
    // Example: 450 descriptors go as 200, 200 and 50, each in its own one-byte message.
    for (std::size_t debut = 0; debut < fds.size(); debut += descripteursParMessage) {
        const std::size_t n = std::min(descripteursParMessage, fds.size() - debut);
        MessageDescripteurs message(n);
        msghdr& m = message.entete;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * n);
        std::memcpy(CMSG_DATA(c), fds.data() + debut, sizeof(int) * n);
        ssize_t envoye;
        do {
            envoye = ::sendmsg(canal, &m, MSG_NOSIGNAL);
        } while (envoye < 0 && errno == EINTR);
        // sendmsg reports the one payload byte sent; any other result stops before the next batch.
        if (envoye != 1) return false;
    }
    return true;
}

std::vector<Fd> recevoirDescripteurs(int canal, int delaiMs) {
    std::vector<Fd> recus;
    for (;;) {
        pollfd p{canal, POLLIN, 0};
        const int pret = ::poll(&p, 1, delaiMs);
        if (pret < 0 && errno == EINTR) continue;
        if (pret <= 0) return recus;
        break;
    }
    MessageDescripteurs message(descripteursParMessage);
    msghdr& m = message.entete;
    ssize_t lu;
    do {
        // MSG_CMSG_CLOEXEC sets close-on-exec on each descriptor as it is installed.
        lu = ::recvmsg(canal, &m, MSG_CMSG_CLOEXEC);
    } while (lu < 0 && errno == EINTR);
    if (lu != 1) return recus;
    // Whatever arrived is owned at once, even from a message cut short.
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // Counts the ints after the header: three descriptors give cmsg_len CMSG_LEN(12), so n =
        // 12 / 4 with 4-byte ints.
        const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < n; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            recus.emplace_back(fd);
        }
    }
    return recus;
}

void sansSigpipe(int) {}

namespace {

void delai(int fd, int option, std::int64_t secondes) {
    timeval tv{};
    // tv_usec stays 0, and 0 seconds means no limit for these options.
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
        // Any other number, 0 included, becomes EIO.
        default: return "EIO";
    }
}

std::string nomErreurSysteme(int numero) {
    // This GNU function returns null for numbers it has no name for.
    if (const char* nom = ::strerrorname_np(numero)) return nom;
    return "E" + std::to_string(numero);
}
