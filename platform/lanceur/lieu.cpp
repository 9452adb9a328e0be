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
    std::vector<char> tampon(tamponPasswd);
    if (getpwuid_r(getuid(), &pw, tampon.data(), tampon.size(), &res) == 0 && res && res->pw_dir &&
        res->pw_dir[0] != '\0')
        return res->pw_dir;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    return "/";
}

namespace {

bool dossierAMoi(const std::string& chemin, std::string* erreur) {
    struct stat st{};
    if (::lstat(chemin.c_str(), &st) != 0) {
        if (erreur) *erreur = "cannot use the folder " + chemin + ": " + std::strerror(errno);
        return false;
    }
    // The control socket lives here: a folder someone else controls could
    // hand our clients a socket of theirs.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022) != 0) {
        if (erreur) *erreur = chemin + " is not a private folder of this user";
        return false;
    }
    return true;
}

}  // namespace

Lieu lieuParDefaut() { return Lieu{dossierPersonnel() + std::string(sousDossier)}; }

bool preparer(const Lieu& lieu, std::string* erreur) {
    if (int e = creerDossiers(lieu.dossier, 0700); e != 0) {
        if (erreur) *erreur = "cannot create the folder " + lieu.dossier + ": " + std::strerror(e);
        return false;
    }
    if (!dossierAMoi(lieu.dossier, erreur)) return false;
    if (::mkdir(lieu.journaux().c_str(), 0700) != 0 && errno != EEXIST) {
        if (erreur) *erreur = "cannot create the folder " + lieu.journaux() + ": " + std::strerror(errno);
        return false;
    }
    return dossierAMoi(lieu.journaux(), erreur);
}

}  // namespace Lanceur
