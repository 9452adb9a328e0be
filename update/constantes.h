#pragma once
// Fixed values of the self-update. None of them can be changed at run time:
// where the update comes from and whom it trusts is decided by the build.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/signature/constantes.h"

namespace MiseAJour {

// ---- download ------------------------------------------------------------

inline constexpr std::string_view cheminImage = "/agent/Orvane-Agent.dmg";
inline constexpr std::string_view prefixeWww = "www.";
inline constexpr std::int64_t tailleMax = 50 * 1024 * 1024;  // inclusive
inline constexpr long delaiRequeteS = 30;     // longest silence of the server
inline constexpr long delaiRessourceS = 180;  // whole download, every redirect included
// Each redirect is checked on its own, but a loop of allowed addresses must
// still end before the resource time-out does.
inline constexpr int redirectionsMax = 16;
// Private folder of one download, in the temporary directory.
inline constexpr std::string_view prefixeDossier = "orvane-agent-maj-";
inline constexpr std::string_view nomFichierImage = "Orvane-Agent.dmg";

// The user's temporary directory (TMPDIR, else /tmp), read once for the
// whole process. Runs read it from several threads, and GLib's own first-use
// guard of g_get_tmp_dir is invisible to the thread checker.
const std::string& dossierTemporaire();

// The one address that is downloaded: https://<site host>/agent/Orvane-Agent.dmg.
const std::string& url();
// The hosts allowed for it and for every redirect, in lower case.
const std::set<std::string, std::less<>>& hotes();

// ---- verification and installation ----------------------------------------

inline constexpr std::string_view nomApp = "Orvane Agent.app";
inline constexpr std::uint32_t drapeauxApp =
    Signature::drapeauToutesArchitectures | Signature::drapeauImbrique | Signature::drapeauStrict;
static_assert(drapeauxApp == 25);

// The image must come from the maker's team, signed with its distribution
// certificate (the developer marker) and notarized;
// the application in it must also carry the program's identifier.
const std::string& exigenceEquipe();
const std::string& exigenceApp();

inline constexpr std::string_view cheminInfo = "Contents/Info.plist";
inline constexpr std::string_view cleIdentifiant = "CFBundleIdentifier";
inline constexpr std::string_view cleVersion = "CFBundleShortVersionString";

// The image tool, inside the running bundle.
inline constexpr std::string_view outilImage = "Contents/Resources/orvane-image";
inline constexpr std::string_view cleEntites = "system-entities";
inline constexpr std::string_view clePointMontage = "mount-point";

// Serial queue of the verification and installation.
inline constexpr std::string_view etiquetteFile = "com.quaderlin.orvane.agent.maj";

}  // namespace MiseAJour
