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

// How the token's process holds the other end of a connected Unix socket.
// A descriptor made close-on-exec cannot outlive an exec, so one found that
// way was opened (or received) by the code the process runs now; one without
// the flag may have been inherited across an exec from other code, which may
// have sent bytes or handed the connection to another process before it.
enum class Tenue {
    fermeeALExec,         // in a descriptor that closes on exec
    sansFermetureALExec,  // only in descriptors that survive an exec
    absente,              // in none of its descriptors
    illisible,            // the socket, the kernel's socket table or /proc could not be read
};
Tenue tenueSocket(const Jeton& jeton, int socket);
