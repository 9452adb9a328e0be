/*
 * Finds the user's launch-service folder and makes it ready. The home folder comes from the user
 * database first, then from HOME. preparer creates the folder and its log folder and checks each
 * with dossierAMoi.
 */
#include "platform/lanceur/lieu.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dossier.h"

namespace Lanceur {

namespace {

constexpr std::string_view sousDossier = "/.local/share/orvane-lanceur";
constexpr size_t tamponPasswd = 16384;

}  // namespace

std::string dossierPersonnel() {
    passwd pw{};
    passwd* res = nullptr;
    // If getpwuid_r fails for any reason, including a buffer too small for the entry's strings,
    // HOME is used instead.
    std::vector<char> tampon(tamponPasswd);
    if (getpwuid_r(getuid(), &pw, tampon.data(), tampon.size(), &res) == 0 && res && res->pw_dir &&
        res->pw_dir[0] != '\0')
        return res->pw_dir;
    // A relative HOME is ignored, because every path built on the result must be absolute.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    return "/";
}

namespace {

// The control socket lives here: a folder someone else controls could hand
// our clients a socket of theirs.
bool dossierPrive(const std::string& chemin, std::string* erreur) {
    const int e = dossierAMoi(chemin, false);
    if (e == 0) return true;
    if (erreur) {
        if (e == ENOTDIR || e == EPERM || e == EACCES)
            *erreur = chemin + " is not a private folder of this user";
        else
            *erreur = "cannot use the folder " + chemin + ": " + std::strerror(e);
    }
    return false;
}

}  // namespace

Lieu lieuParDefaut() { return Lieu{dossierPersonnel() + std::string(sousDossier)}; }

bool preparer(const Lieu& lieu, std::string* erreur) {
    if (int e = creerDossiers(lieu.dossier, 0700); e != 0) {
        if (erreur) *erreur = "cannot create the folder " + lieu.dossier + ": " + std::strerror(e);
        return false;
    }
    if (!dossierPrive(lieu.dossier, erreur)) return false;
    // Only the log folder itself is made here, because its parent now exists and has passed the
    // check. EEXIST leaves an existing folder to the check below.
    if (::mkdir(lieu.journaux().c_str(), 0700) != 0 && errno != EEXIST) {
        if (erreur) *erreur = "cannot create the folder " + lieu.journaux() + ": " + std::strerror(errno);
        return false;
    }
    return dossierPrive(lieu.journaux(), erreur);
}

}  // namespace Lanceur
