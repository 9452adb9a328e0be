#pragma once
// The jobs of an earlier supervisor. A supervisor that dies without stopping
// its jobs leaves them to end on the SIGTERM the kernel sends them, a little
// later; the next supervisor must not start a job while the last incarnation
// still runs, or the new one may find the old one's resources (a lock, a
// socket) still held and give up. So the running jobs are written down, and a
// new supervisor waits for those still alive before starting anything.

#include <sys/types.h>

#include <chrono>
#include <vector>

#include "platform/lanceur/lieu.h"

namespace Lanceur {

// How long a job left by an earlier supervisor has to end before it is
// killed, and then to be gone.
inline constexpr std::chrono::seconds graceAnciennes{5};

// Records the running jobs' pids with their start times (a pid alone could
// name another process by the time it is read). Called on the serial queue
// after every start and exit; a failure is said once, not repeated.
void noterEnCours(const Lieu& lieu, const std::vector<pid_t>& pids);

// Waits until every recorded job that is still the same process has ended:
// graceAnciennes, then SIGKILL and as long again. Forgets the record.
void attendreAnciennes(const Lieu& lieu);

}  // namespace Lanceur
