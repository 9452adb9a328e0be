#pragma once
// The whole life of the relay service process.

#include "platform/fd.h"

namespace Service {

// Prepares the process, takes the single-instance lock, listens and accepts
// for ever. Never returns: the process ends by an explicit exit.
[[noreturn]] void lancer();

// Ends the process at once with the status, without running static
// destructors under live connection threads. Log lines are already written.
[[noreturn]] void terminer(int statut);

// The body of a connection thread: serve owns the admitted client from then
// on, and the client's slot is given back afterwards. Whatever serve throws
// (an allocation that failed, say) ends that connection only: the client is
// closed as the exception unwinds, the slot given back, a line logged, and
// the service goes on.
void executerConnexion(Fd client, void (*servir)(Fd client)) noexcept;

}  // namespace Service
