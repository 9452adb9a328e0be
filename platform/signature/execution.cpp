#include "platform/signature/execution.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/fd.h"
#include "platform/signature/cache.h"
#include "platform/signature/fichiers.h"
#include "platform/signature/scelle.h"
#include "platform/signature/statut.h"

namespace Signature::detail {

namespace {

constexpr std::string_view suffixeSupprime = " (deleted)";
constexpr std::size_t cartesMax = 16u << 20;  // /proc/<pid>/maps, far above any real process
constexpr std::size_t etatMax = 64u << 10;    // /proc/<pid>/task/<tid>/status
constexpr std::size_t tachesMax = 65536;

// Bits of a /proc/<pid>/pagemap entry (Documentation/admin-guide/mm/pagemap.rst).
constexpr std::uint64_t pagePresente = 1ull << 63;
constexpr std::uint64_t pageEchangee = 1ull << 62;
constexpr std::uint64_t pageFichierOuPartagee = 1ull << 61;
constexpr std::size_t entreesParLecture = 512;

bool lireProc(int dossier, const char* nom, std::size_t max, std::string& texte) {
    Fd fd(::openat(dossier, nom, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    texte.clear();
    char tampon[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (texte.size() + std::size_t(n) > max) return false;
        texte.append(tampon, std::size_t(n));
    }
}

// A thread is traced when its status names a tracer. Every thread counts: a
// tracer may hold any one of them, not only the first.
int trace(int dossier, std::string& fautif) {
    Fd taches(::openat(dossier, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!taches) return processusIllisible;
    DIR* d = ::fdopendir(taches.get());
    if (!d) return processusIllisible;
    const int fdTaches = taches.liberer();  // closedir closes it
    int statut = succes;
    std::string etat;
    std::size_t vues = 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        if (++vues > tachesMax) {
            statut = limiteDepassee;
            break;
        }
        const std::string nom = std::string(e->d_name) + "/status";
        // A thread that ended since the folder was read has no status left.
        if (!lireProc(fdTaches, nom.c_str(), etatMax, etat)) continue;
        constexpr std::string_view cle = "\nTracerPid:";
        auto i = etat.find(cle);
        if (i == std::string::npos) {
            statut = processusIllisible;
            break;
        }
        i += cle.size();
        while (i < etat.size() && (etat[i] == '\t' || etat[i] == ' ')) ++i;
        long traceur = 0;
        auto [fin, ec] = std::from_chars(etat.data() + i, etat.data() + etat.size(), traceur);
        if (ec != std::errc()) {
            statut = processusIllisible;
            break;
        }
        (void)fin;
        if (traceur != 0) {
            fautif = "thread " + std::string(e->d_name) + ", tracer " + std::to_string(traceur);
            statut = processusTrace;
            break;
        }
    }
    ::closedir(d);
    return statut;
}

// One line of /proc/<pid>/maps: "start-end perms offset major:minor inode   path".
struct Carte {
    std::uint64_t debut = 0, fin = 0;
    bool execution = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string_view chemin;  // empty for anonymous memory
};

class Curseur {
public:
    explicit Curseur(std::string_view t) : t_(t) {}
    bool hex(std::uint64_t& v) { return nombre(v, 16); }
    bool dec(std::uint64_t& v) { return nombre(v, 10); }
    bool car(char c) {
        if (t_.empty() || t_.front() != c) return false;
        t_.remove_prefix(1);
        return true;
    }
    bool mot(std::string_view& m) {
        auto i = t_.find(' ');
        if (i == std::string_view::npos || i == 0) return false;
        m = t_.substr(0, i);
        t_.remove_prefix(i);
        return true;
    }
    void espaces() {
        while (!t_.empty() && t_.front() == ' ') t_.remove_prefix(1);
    }
    std::string_view reste() const { return t_; }

private:
    bool nombre(std::uint64_t& v, int base) {
        auto [fin, ec] = std::from_chars(t_.data(), t_.data() + t_.size(), v, base);
        if (ec != std::errc() || fin == t_.data()) return false;
        t_.remove_prefix(std::size_t(fin - t_.data()));
        return true;
    }
    std::string_view t_;
};

bool analyser(std::string_view ligne, Carte& c) {
    Curseur k(ligne);
    std::string_view droits;
    std::uint64_t decalage, majeur, mineur, inode;
    if (!k.hex(c.debut) || !k.car('-') || !k.hex(c.fin) || !k.car(' ') || !k.mot(droits) || droits.size() != 4 ||
        !k.car(' ') || !k.hex(decalage) || !k.car(' ') || !k.hex(majeur) || !k.car(':') || !k.hex(mineur) ||
        !k.car(' ') || !k.dec(inode))
        return false;
    c.execution = droits[2] == 'x';
    c.dev = ::makedev(unsigned(majeur), unsigned(mineur));
    c.ino = ino_t(inode);
    k.espaces();
    c.chemin = k.reste();
    return c.fin >= c.debut;
}

// Only root may change it: owned by root, writable by neither its group nor others.
bool seulRoot(const struct stat& st) { return st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH)); }

// A file of the system: the same file as the mapping, regular, and it and
// every folder up to "/" only root's to change. Folders already found sound
// in this check are not looked at again (their parents were sound too).
bool fichierSysteme(const std::string& chemin, const Carte& c, std::vector<std::string>& sains) {
    struct stat st {};
    if (::lstat(chemin.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != c.dev || st.st_ino != c.ino ||
        !seulRoot(st))
        return false;
    std::string dossier = chemin;
    for (;;) {
        auto i = dossier.find_last_of('/');
        if (i == std::string::npos) return false;
        dossier.resize(i == 0 ? 1 : i);
        if (std::find(sains.begin(), sains.end(), dossier) != sains.end()) return true;
        if (::lstat(dossier.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !seulRoot(st)) return false;
        sains.push_back(dossier);
        if (dossier == "/") return true;
    }
}

// A sealed file of the bundle other than the main executable: opened beneath
// the bundle without following links, the same file as the mapping, hashing
// to its sealed digest.
bool fichierScelle(const std::string& relatif, const Carte& c, const Scelle& scelle) {
    auto entree = scelle.ressources.entrees.find(relatif);
    if (entree == scelle.ressources.entrees.end() || entree->second.type != Entree::Type::fichier) return false;
    Fd fd = ouvrirDessous(scelle.racine.get(), relatif, O_RDONLY | O_NONBLOCK);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != c.dev || st.st_ino != c.ino)
        return false;
    Empreinte e{};
    return hacherExecutable(fd.get(), std::uint64_t(st.st_size), e) == succes && e == entree->second.empreinte;
}

struct Zone {
    std::uint64_t debut, fin;
    std::string_view chemin;
};

// No page of an executable file mapping is the process's own copy: any write
// to a private file mapping (a debugger's breakpoint, a patch through ptrace
// or /proc/<pid>/mem, mprotect then memcpy) leaves an anonymous page in it,
// present or swapped out, where the file's own pages are page-cache pages.
int pagesIntactes(int dossier, const std::vector<Zone>& zones, std::string& fautif) {
    if (zones.empty()) return succes;
    Fd fd(::openat(dossier, "pagemap", O_RDONLY | O_CLOEXEC));
    if (!fd) return processusIllisible;
    const std::uint64_t page = std::uint64_t(::sysconf(_SC_PAGESIZE));
    std::uint64_t entrees[entreesParLecture];
    for (const Zone& z : zones) {
        const std::uint64_t fin = z.fin / page;
        for (std::uint64_t p = z.debut / page; p < fin;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(entreesParLecture, fin - p));
            ssize_t lu = ::pread(fd.get(), entrees, n * sizeof entrees[0], off_t(p * sizeof entrees[0]));
            if (lu < 0 && errno == EINTR) continue;
            if (lu <= 0 || std::size_t(lu) % sizeof entrees[0] != 0) return processusIllisible;
            const std::size_t m = std::size_t(lu) / sizeof entrees[0];
            for (std::size_t i = 0; i < m; ++i) {
                const std::uint64_t e = entrees[i];
                if ((e & (pagePresente | pageEchangee)) && !(e & pageFichierOuPartagee)) {
                    fautif = std::string(z.chemin);
                    return pagesModifiees;
                }
            }
            p += m;
        }
    }
    return succes;
}

}  // namespace

int validerExecution(const Invite& proc, const std::string* paquet, const Scelle* scelle, std::string& fautif) {
    fautif.clear();
    Fd dossier(::open(("/proc/" + std::to_string(proc.pid)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dossier) return processusIllisible;

    if (int s = trace(dossier.get(), fautif); s != succes) return s;

    struct stat principal {};
    if (::fstat(proc.executable.get(), &principal) != 0) return processusIllisible;

    std::string cartes;
    if (!lireProc(dossier.get(), "maps", cartesMax, cartes)) return processusIllisible;

    std::vector<std::string> sains;
    std::vector<std::pair<dev_t, ino_t>> admis;
    std::vector<Zone> zones;
    std::string chemin;
    std::string_view reste = cartes;
    while (!reste.empty()) {
        auto i = reste.find('\n');
        std::string_view ligne = reste.substr(0, i);
        reste.remove_prefix(i == std::string_view::npos ? reste.size() : i + 1);
        Carte c;
        if (!analyser(ligne, c)) return processusIllisible;
        if (!c.execution) continue;
        fautif = c.chemin;
        // The kernel's own code, in every process.
        if (c.ino == 0 && (c.chemin == "[vdso]" || c.chemin == "[vsyscall]")) continue;
        if (c.chemin.empty() || c.chemin.starts_with('[')) {
            if (c.chemin.empty()) fautif = std::string(ligne.substr(0, ligne.find(' ')));
            return memoireAnonyme;
        }
        // A deleted file, a memfd ("/memfd:name (deleted)") or shared memory
        // ("/SYSV... (deleted)") cannot be checked against anything on disk.
        if (c.chemin.ends_with(suffixeSupprime)) return codeSupprime;
        // Anything that is not a path (anon_inode:, a pseudo-file) is no code of ours.
        if (!c.chemin.starts_with('/') || c.ino == 0) return codeEtranger;

        const bool dejaAdmis = std::find(admis.begin(), admis.end(), std::pair(c.dev, c.ino)) != admis.end();
        if (!dejaAdmis && !(c.dev == principal.st_dev && c.ino == principal.st_ino)) {
            // The path is the mapped file's as seen from this process's root; a
            // file mapped in another mount namespace may show a path here that
            // leads to another file, which its device and inode tell apart.
            chemin.assign(c.chemin);
            const bool dansPaquet =
                paquet && scelle && chemin.size() > paquet->size() + 1 && chemin.starts_with(*paquet) &&
                chemin[paquet->size()] == '/';
            if (dansPaquet ? !fichierScelle(chemin.substr(paquet->size() + 1), c, *scelle)
                           : !fichierSysteme(chemin, c, sains))
                return codeEtranger;
            admis.emplace_back(c.dev, c.ino);
        }
        zones.push_back(Zone{c.debut, c.fin, c.chemin});
    }
    fautif.clear();
    return pagesIntactes(dossier.get(), zones, fautif);
}

}  // namespace Signature::detail
