#pragma once
// The whole life of the relay service process.

namespace Service {

// The listening socket: written once during start-up, before any other
// thread exists; afterwards only read (the watcher closes it at exit).
inline int ecoute = -1;

// Prepares the process, takes the single-instance lock, listens and accepts
// for ever. Never returns: the process ends by an explicit exit.
[[noreturn]] void lancer();

// Ends the process at once with the status, without running static
// destructors under live connection threads. Log lines are already written.
[[noreturn]] void terminer(int statut);

}  // namespace Service
