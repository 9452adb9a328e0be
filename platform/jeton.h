#pragma once
// The peer token of a connected Unix socket: who connected, and a pidfd that
// pins that exact process, so that a pid reused after the peer died is never
// taken for it.

#include <sys/types.h>

#include <optional>

#include "platform/fd.h"

struct Jeton {
    uid_t uid = uid_t(-1);  // as of connect
    gid_t gid = gid_t(-1);
    pid_t pid = -1;
    Fd pidfd;               // the process that connected, owned by the token
};

// uid, gid and pid from SO_PEERCRED, and the pidfd from SO_PEERPIDFD; nothing
// when either is unavailable (the peer may already be gone).
std::optional<Jeton> jetonPair(int socket);

// 0 while the token's process is alive, else the errno of the probe (ESRCH:
// gone, so whatever was read from /proc/<pid>/ may belong to another process).
int jetonVivant(const Jeton& jeton);

// The same probe on a bare pidfd.
int pidfdVivant(int pidfd);
