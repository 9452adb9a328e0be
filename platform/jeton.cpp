#include "platform/jeton.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

// Linux 6.5 and later; the C library headers here predate it.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

std::optional<Jeton> jetonPair(int socket) {
    ucred cred{};
    socklen_t longueur = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &longueur) != 0 ||
        longueur != sizeof cred || cred.pid <= 0)
        return std::nullopt;

    int brut = -1;
    longueur = sizeof brut;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &brut, &longueur) != 0) return std::nullopt;
    // The kernel creates it close-on-exec; wrap it before anything can return.
    Fd pidfd(brut);
    if (longueur != sizeof brut || !pidfd) return std::nullopt;

    Jeton jeton;
    jeton.uid = cred.uid;
    jeton.gid = cred.gid;
    jeton.pid = cred.pid;
    jeton.pidfd = std::move(pidfd);
    return jeton;
}

int pidfdVivant(int pidfd) {
    if (pidfd < 0) return EBADF;
    if (::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0) return 0;
    return errno ? errno : ESRCH;
}

int jetonVivant(const Jeton& jeton) { return pidfdVivant(jeton.pidfd.get()); }
