/*
 * Decides whether a bundle already sits in a folder of applications, using prefix tests on its
 * path after symbolic links are resolved.
 */
#include "ui/emplacement.h"

#include <limits.h>
#include <stdlib.h>

namespace {

constexpr std::string_view applicationsSysteme = "/Applications/";
constexpr std::string_view applicationsPersonnel = "/Applications/";

std::string resoudre(std::string_view chemin) {
    char resolu[PATH_MAX];
    const std::string texte(chemin);
    // A path that no longer resolves is judged as written.
    if (::realpath(texte.c_str(), resolu) == nullptr) return texte;
    return resolu;
}

}  // namespace

bool dansApplications(std::string_view paquet, std::string_view personnel) {
    const std::string chemin = resoudre(paquet);
    if (chemin.starts_with(applicationsSysteme)) return true;
    // With personnel "/home/a", the prefix is "/home/a/Applications/"; the trailing slash keeps
    // "/home/a/ApplicationsX/..." from matching.
    const std::string prefixe = std::string(personnel) + std::string(applicationsPersonnel);
    return chemin.starts_with(prefixe);
}
