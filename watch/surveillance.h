#pragma once
// Watches the service's own executable and bundle, and ends the process for a
// relaunch when a new version replaced it, or for good when it was removed.

#include <string>

namespace Surveillance {

inline constexpr int codeRelance = 75;

// Sets the watch up on its own serial queue and returns.
void demarrer(const std::string& socket, const std::string& verrou);

}  // namespace Surveillance
