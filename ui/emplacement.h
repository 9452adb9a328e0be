#pragma once
// Where the application runs from, and where a move puts it.

#include <string>
#include <string_view>

// The fixed place of the installed application.
inline constexpr std::string_view cheminInstallation = "/Applications/Orvane Agent.app";

// Whether a bundle lies in /Applications or in the user's own Applications
// folder (personnel + "/Applications"), sub-folders included. Symbolic links
// in the bundle's path are resolved first; the test is a case-sensitive
// prefix test on the resolved path.
bool dansApplications(std::string_view paquet, std::string_view personnel);
