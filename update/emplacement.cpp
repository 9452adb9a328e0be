#include "update/emplacement.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace MiseAJour {

bool emplacementModifiable(const std::string& destination) {
    std::unique_ptr<char, decltype(&std::free)> resolu(::realpath(destination.c_str(), nullptr), &std::free);
    // An unresolvable path cannot be replaced either; checking it as given
    // keeps the translocation test meaningful for it.
    std::string chemin = resolu ? std::string(resolu.get()) : destination;
    if (chemin.find(marqueTranslocation) != std::string::npos) return false;
    auto barre = chemin.rfind('/');
    std::string parent = barre == std::string::npos ? "." : barre == 0 ? "/" : chemin.substr(0, barre);
    if (::access(parent.c_str(), W_OK) != 0) return false;
    return ::access(chemin.c_str(), W_OK) == 0;
}

}  // namespace MiseAJour
