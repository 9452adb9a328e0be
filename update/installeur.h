#pragma once
// Checking a downloaded disk image and installing the application in it in
// place of the installed bundle.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "update/issue.h"

namespace MiseAJour {

// Blocking; run on the update queue. In this order: the image's own
// signature (before it is ever attached), attach, "Orvane Agent.app" as a
// folder at its root, a copy of it beside the destination (same volume), the
// copy's signature with flags 25, its Info.plist identifier and version, and
// only a strictly newer version replaces the destination, in one exchange.
// Reports `verification` first and `installation` just before replacing. No
// mount and no folder of its own is left behind on any path.
// Once `abandon` is set, the next step that would change something does not
// start: the outcome is `installation` (ECANCELED) and everything is undone;
// the exchange itself is never cut, so the destination is the old bundle or
// the new one. The image is attached in `dossierMontage` (the temporary
// directory when empty).
Issue installer(const std::string& dmg, const std::string& destination, const std::string& versionCourante,
                const std::function<void(Etape)>& etape = {}, const std::atomic<bool>* abandon = nullptr,
                const std::string& dossierMontage = {});

// True only if the code at that path (a bundle or a signed file) satisfies
// the requirement when validated with those flags.
bool signatureValide(const std::string& chemin, const std::string& exigence, std::uint32_t drapeaux);

}  // namespace MiseAJour
