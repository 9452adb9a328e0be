#pragma once
// What an update run leaves behind, or did on its way: mounts, folders, and
// the names created in a folder while it ran.

#include <string>
#include <vector>

#include "platform/fd.h"

namespace Traces {

// Mount points of this namespace that start with the prefix.
std::vector<std::string> montagesSous(const std::string& prefixe);

// Names in the folder that start with the prefix ("" for all).
std::vector<std::string> entrees(const std::string& dossier, const std::string& prefixe = "");

// Records the names created directly in a folder from its construction on.
class Temoin {
public:
    explicit Temoin(const std::string& dossier);
    // Every name created so far (including ones since removed).
    std::vector<std::string> crees();

private:
    Fd inotify_;
    std::vector<std::string> noms_;
};

}  // namespace Traces
