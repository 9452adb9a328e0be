#pragma once
// Who is at the other end of a connected Unix socket, and whether the relay
// may serve it: the same user, the exact process, its code signature, its
// team, and where its executable lies on disk.
//
// Failures in peer/: a check answers std::optional<Refus>, nothing when the
// client may be served and otherwise the reason, for the log; a lookup that
// can fail answers std::optional. Signature statuses stop at this layer:
// they become a Refus.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/signature/signature.h"

namespace Pair {

struct Identite {
    std::int32_t pid = -1;
    std::optional<std::string> identifiant;

    // "pid N, <identifier>" or "pid N, sans signature lisible".
    std::string description() const;
};

struct Refus {
    std::string motif;
    std::optional<std::string> chemin;
    // Which part of a failed check failed, when the motif alone cannot say
    // (the running code: an attack or a broken install).
    std::optional<std::string> detail;

    // "motif[ : detail][ : chemin]".
    std::string description() const;
    // One log line: "<tete>, <peer> : <motif>[ : <detail>][, <chemin>]", the path private.
    void journaliser(const std::string& tete, const Identite& identite, bool debug = false) const;
};

// The group whose members administer the machine ("sudo", else "wheel",
// else "admin", looked up once by name); nothing when the machine has none,
// and then no group-writable folder is accepted above the client's bundle.
std::optional<gid_t> groupeAdmin();

// The requirement the client's code signature must meet.
const std::string& exigence();

// True when the peer's uid at connect time is this process's real uid.
bool memeUtilisateur(int socket);

// The peer's process number, -1 when it cannot be read.
std::int32_t pidPair(int socket);

// Full verification; nothing when the peer may be served. Fills identite in
// as far as the checks went.
std::optional<Refus> refus(int socket, Identite& identite);

// What a running-code status of the signing layer means, in the log's words;
// empty for any other status.
std::string detailCodeEnCours(int statut);

// The code-signing checks of a running peer; sets identite.identifiant.
std::optional<Refus> refus(const Signature::CodeInvite& code, Identite& identite);

// kernel.yama.ptrace_scope, -1 when Yama is absent. Below 2, a process of
// the same user allowed to ptrace the client can take it over after its
// check, which no check at connect time can see coming.
int porteePtrace();

// The location checks: executable and every folder up to "/" owned by root,
// no symbolic link, nobody but root (or admin above the bundle) may write;
// and, given the identity of the file the process runs (enCours), that the
// path names that very file here, so a process that sees another file at
// that path (a bind mount in a namespace of its own) is not vouched for by
// the owners of this one.
std::optional<Refus> refusChemin(const std::string& executable, const std::string& paquet,
                                 std::optional<Signature::IdentiteFichier> enCours = std::nullopt);

}  // namespace Pair
