#pragma once
// Watches the service's own executable and bundle, and ends the process for a
// relaunch when a new version replaced it, or for good when it was removed.
//
// Failures in watch/ have no caller to go to: what cannot be watched is not
// watched (the relay keeps serving), and the process's exit status is the
// only outcome it reports.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/fd.h"

namespace Surveillance {

// Exit status after a new version was detected: the launch service starts
// the job again for any non-zero status.
inline constexpr int codeRelance = 75;
// Delay between a notification (or a check that found nothing) and the next
// check, so that a whole replacement is over before it is judged.
inline constexpr std::chrono::seconds attenteVerification{2};
// Consecutive checks that must find the executable missing before the
// program counts as removed: a move away and back is not a removal.
inline constexpr std::int64_t verificationsAbsent = 5;

// Sets the watch up on its own serial queue and returns; called once, after
// the listening socket is bound. Without an executable path or its status,
// nothing is watched. The watcher keeps the listening socket ecoute for the
// life of the process and closes it before either exit; socket and verrou
// are removed at a removal exit.
void demarrer(Fd ecoute, const std::string& socket, const std::string& verrou);

}  // namespace Surveillance
