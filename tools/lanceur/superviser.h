#pragma once

namespace Lanceur {

// Runs the supervisor in the foreground until SIGTERM or SIGINT (SIGHUP
// re-reads the registrations). Returns only when it could not start; the
// status to exit with.
int superviser();

}  // namespace Lanceur
