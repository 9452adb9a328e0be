#include "update/possession.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/fd.h"
#include "platform/arbre.h"
#include "update/constantes.h"
#include "update/image.h"
#include "update/processus.h"
#include "update/remplacement.h"

namespace MiseAJour {

namespace {

constexpr int ouvrirDossier = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The folders the image tool attaches at (its own prefix; its marks start with a dot).
constexpr std::string_view prefixePointImage = "orvane-image-";

// The locks this process holds, by path. Never destroyed: a run that ends
// while the process exits must still find it.
struct Registre {
    std::mutex verrou;
    std::map<std::string, Fd> verrous;  // guarded by verrou
};

Registre& registre() {
    static Registre* r = new Registre;
    return *r;
}

bool memeDossier(int fd, const std::string& chemin) {
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::lstat(chemin.c_str(), &b) == 0 && S_ISDIR(b.st_mode) && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The folder's lock when nobody holds it, else an empty Fd. Folders of
// other users are never ours to judge.
Fd sansProprietaire(const std::string& chemin) {
    struct stat st;
    if (::lstat(chemin.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return Fd();
    Fd fd(::open(chemin.c_str(), ouvrirDossier));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return Fd();
    // Taken: but is it still the folder that was looked at?
    if (!memeDossier(fd.get(), chemin)) return Fd();
    return fd;
}

std::vector<std::string> noms(const std::string& dossier, std::string_view prefixe) {
    std::vector<std::string> r;
    DIR* d = ::opendir(dossier.c_str());
    if (!d) return r;
    while (dirent* e = ::readdir(d)) {
        std::string_view nom = e->d_name;
        if (nom.starts_with(prefixe)) r.emplace_back(nom);
    }
    ::closedir(d);
    return r;
}

// Images attached inside a download folder go with the tool that attached
// them: it knows a FUSE mount (whose daemon then ends), a loop mount and an
// extraction apart.
void detacherDans(const std::string& dossier) {
    auto noms_ = noms(dossier, prefixePointImage);
    if (noms_.empty()) return;
    auto outil = cheminOutilImage();
    if (!outil) return;
    for (const auto& nom : noms_) {
        const std::string point = dossier + "/" + nom;
        if (executer(*outil, {"detach", point, "-quiet"})) continue;
        executer(*outil, {"detach", point, "-quiet", "-force"});
    }
}

std::string parent(const std::string& chemin) {
    auto barre = chemin.rfind('/');
    return barre == std::string::npos || barre == 0 ? std::string("/") : chemin.substr(0, barre);
}

}  // namespace

bool posseder(const std::string& dossier) {
    Fd fd(::open(dossier.c_str(), ouvrirDossier));
    if (!fd) return false;
    // Blocking: a clean-up that holds it for a moment is deciding whether to
    // remove it; if it did, the path names nothing or another folder now.
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR) return false;
    if (!memeDossier(fd.get(), dossier)) {
        errno = ENOENT;
        return false;
    }
    std::lock_guard<std::mutex> l(registre().verrou);
    registre().verrous[dossier] = std::move(fd);
    return true;
}

void rendre(const std::string& dossier) {
    Fd fd;
    {
        std::lock_guard<std::mutex> l(registre().verrou);
        auto it = registre().verrous.find(dossier);
        if (it == registre().verrous.end()) return;
        fd = std::move(it->second);
        registre().verrous.erase(it);
    }
}

void supprimerPossede(const std::string& dossier) {
    supprimerArbre(dossier);
    rendre(dossier);
}

std::vector<std::string> nettoyerRestes(const std::string& destination) {
    std::vector<std::string> retires;
    const std::string& temporaire = dossierTemporaire();
    for (const auto& nom : noms(temporaire, prefixeDossier)) {
        const std::string dossier = temporaire + "/" + nom;
        Fd verrou = sansProprietaire(dossier);
        if (!verrou) continue;
        detacherDans(dossier);
        supprimerArbre(dossier);
        retires.push_back(dossier);
    }
    if (!destination.empty()) {
        const std::string dossier = parent(destination);
        for (const auto& nom : noms(dossier, prefixeRemplacement)) {
            const std::string chemin = dossier + "/" + nom;
            Fd verrou = sansProprietaire(chemin);
            if (!verrou) continue;
            supprimerArbre(chemin);
            retires.push_back(chemin);
        }
    }
    return retires;
}

}  // namespace MiseAJour
