/*
 * Walks a bundle's folder tree through descriptors and checks where its symbolic links lead.
 * parcourir clears the output and starts parcourirDossier at depth 0, which reads every name of a
 * folder, stats each entry without following links, records it with its path relative to the
 * bundle, and recurses into subfolders only. lienDansPaquet first resolves a link's text against
 * the link's own folder with texteDansPaquet, then has ouvrirDessous open it from the bundle root.
 * dossierDe and nomDe split a relative path at its last slash.
 */
#include "platform/signature/arbre.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/fd.h"
#include "platform/signature/constantes.h"
#include "platform/signature/fichiers.h"
#include "platform/signature/statut.h"

namespace Signature {

namespace {

struct FermerDossier {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Status: succes, limiteDepassee when the depth, the entry count or a path length passes its
// limit, systeme when a call fails; on failure, elements keeps whatever was recorded before it.
// The root is depth 0, so folders up to profondeurMax are read.
int parcourirDossier(int dossier, const std::string& prefixe, int profondeur, std::vector<Element>& elements) {
    if (profondeur > profondeurMax) return limiteDepassee;
    // fdopendir takes the descriptor over; give it a copy so ours stays owned here.
    Fd copie(::fcntl(dossier, F_DUPFD_CLOEXEC, 0));
    if (!copie) return systeme;
    std::unique_ptr<DIR, FermerDossier> flux(::fdopendir(copie.get()));
    if (!flux) return systeme;
    copie.liberer();  // closedir closes it now
    std::vector<std::string> noms;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so
    // errno is cleared before each call.
    errno = 0;
    while (dirent* e = ::readdir(flux.get())) {
        std::string_view nom = e->d_name;
        if (nom == "." || nom == "..") continue;
        // The count covers entries recorded anywhere in the walk plus this folder's pending names,
        // so entreesMax bounds the whole tree, not one folder.
        if (elements.size() + noms.size() >= entreesMax) return limiteDepassee;
        noms.emplace_back(nom);
        errno = 0;
    }
    if (errno != 0) return systeme;

    // Every name is read before any is examined, so a read error ends the walk before anything
    // from this folder is recorded.
    for (const std::string& nom : noms) {
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW stats a link itself, so it is recorded as lien and never descended
        // into.
        if (::fstatat(dossier, nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return systeme;
        // With prefixe "a/b" and nom "c" this gives "a/b/c"; at the top it is just "c".
        std::string chemin = prefixe.empty() ? nom : prefixe + "/" + nom;
        if (chemin.size() > cheminMax) return limiteDepassee;
        Element::Type type = S_ISREG(st.st_mode)   ? Element::Type::fichier
                             : S_ISLNK(st.st_mode) ? Element::Type::lien
                             : S_ISDIR(st.st_mode) ? Element::Type::dossier
                                                   : Element::Type::autre;
        elements.push_back({chemin, type});
        if (type != Element::Type::dossier) continue;
        // If the entry became a link or a non-folder after fstatat, O_NOFOLLOW or O_DIRECTORY
        // makes this open fail and the walk returns systeme.
        Fd sous(::openat(dossier, nom.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sous) return systeme;
        if (int s = parcourirDossier(sous.get(), chemin, profondeur + 1, elements); s != succes) return s;
    }
    return succes;
}

// Resolves the components on a stack and returns false as soon as a ".." would pop above the
// bundle root. For a link "a/b/l" with target "../../x", the stack goes [a,b], [a], [], [x]: true;
// "../../../x" pops an empty stack: false.
bool texteDansPaquet(std::string_view chemin, std::string_view cible) {
    if (cible.empty() || cible.front() == '/') return false;
    std::vector<std::string_view> pile;
    auto empiler = [&pile](std::string_view texte) {
        std::size_t debut = 0;
        // The bound is <= so the text after the last slash is read too; an empty text or a
        // trailing slash yields an empty component, which is skipped.
        while (debut <= texte.size()) {
            std::size_t fin = texte.find('/', debut);
            if (fin == std::string_view::npos) fin = texte.size();
            std::string_view c = texte.substr(debut, fin - debut);
            if (c == "..") {
                if (pile.empty()) return false;
                pile.pop_back();
            } else if (!c.empty() && c != ".") {
                pile.push_back(c);
            }
            debut = fin + 1;
        }
        return true;
    };
    // The link's folder goes on the stack first, since a relative target is read from the folder
    // that holds the link.
    return empiler(dossierDe(chemin)) && empiler(cible);
}

}  // namespace

int parcourir(int racine, std::vector<Element>& elements) {
    elements.clear();
    return parcourirDossier(racine, "", 0, elements);
}

bool lienDansPaquet(int racine, std::string_view chemin, std::string_view cible) {
    if (!texteDansPaquet(chemin, cible)) return false;
    // The text alone can be fooled by a chain of links ("a -> b/..", "b -> .."):
    // let the kernel follow them all, forbidden to leave the bundle.
    Fd fd = ouvrirDessous(racine, chemin, O_PATH, true);
    if (fd) return true;
    // A dangling link inside the bundle leads nowhere, which is not outside.
    return errno == ENOENT;
}

// "a/b/c" gives "a/b"; "c", with no slash, gives the empty view.
std::string_view dossierDe(std::string_view chemin) {
    std::size_t i = chemin.rfind('/');
    return i == std::string_view::npos ? std::string_view() : chemin.substr(0, i);
}

std::string_view nomDe(std::string_view chemin) {
    std::size_t i = chemin.rfind('/');
    return i == std::string_view::npos ? chemin : chemin.substr(i + 1);
}

}  // namespace Signature
