#pragma once
// On Linux nothing runs login items but our own launch service, which ships
// inside the bundle: registering a login item must also make sure that the
// service starts with every desktop session and runs now, and removing the
// last one must stop it from starting again.

#include <optional>
#include <string>

#include "platform/lanceur/lieu.h"

namespace Lanceur {

// The launch service shipped in a bundle.
std::string superviseurDe(const std::string& paquet);

// Points the session's autostart entry at the launch service of paquet
// (rewritten when the bundle moved) and, when no launch service answers on
// its control socket, starts that one detached from the caller, in the
// caller's session, then waits until it answers. Nothing, or why not.
std::optional<std::string> assurerSuperviseur(const std::string& paquet, const Lieu& lieu = lieuParDefaut());

// With no login item left, nothing must start at the next log-in: removes
// the autostart entry. A running launch service with nothing to supervise
// ends by itself. Nothing, or why not.
std::optional<std::string> retirerSiPlusRien(const Lieu& lieu = lieuParDefaut());

}  // namespace Lanceur
