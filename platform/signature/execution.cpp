#include "platform/signature/execution.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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
constexpr std::size_t cartesMaxNombre = 1u << 20;  // executable mappings of one process

// Bits of a /proc/<pid>/pagemap entry (Documentation/admin-guide/mm/pagemap.rst).
constexpr std::uint64_t pagePresente = 1ull << 63;
constexpr std::uint64_t pageEchangee = 1ull << 62;
constexpr std::uint64_t pageFichierOuPartagee = 1ull << 61;
constexpr std::size_t entreesParLecture = 512;

// A whole /proc file; false with errno set when it cannot be read or exceeds max.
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
        if (texte.size() + std::size_t(n) > max) {
            errno = EFBIG;
            return false;
        }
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
        if (!lireProc(fdTaches, nom.c_str(), etatMax, etat)) {
            // A thread that ended since the folder was read has no status left.
            if (errno == ENOENT || errno == ESRCH) continue;
            statut = processusIllisible;
            break;
        }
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

// One line of /proc/<pid>/maps: "start-end perms offset major:minor inode   path".
bool analyser(std::string_view ligne, Carte& c, bool& execution) {
    Curseur k(ligne);
    std::string_view droits;
    std::uint64_t decalage, majeur, mineur, inode;
    if (!k.hex(c.debut) || !k.car('-') || !k.hex(c.fin) || !k.car(' ') || !k.mot(droits) || droits.size() != 4 ||
        !k.car(' ') || !k.hex(decalage) || !k.car(' ') || !k.hex(majeur) || !k.car(':') || !k.hex(mineur) ||
        !k.car(' ') || !k.dec(inode))
        return false;
    execution = droits[2] == 'x';
    c.dev = ::makedev(unsigned(majeur), unsigned(mineur));
    c.ino = ino_t(inode);
    k.espaces();
    c.chemin = k.reste();
    return c.fin >= c.debut;
}

// The kernel's query of one mapping at a time (Linux 6.11, linux/fs.h; the
// C library headers here predate it).
struct RequeteCarte {
    std::uint64_t taille;
    std::uint64_t drapeaux;
    std::uint64_t adresse;
    std::uint64_t debut, fin, droits, taillePage, decalage, inode;
    std::uint32_t majeur, mineur;
    std::uint32_t tailleNom, tailleBuildId;
    std::uint64_t adresseNom, adresseBuildId;
};
constexpr unsigned long requeteCarte = _IOWR('f', 17, RequeteCarte);
constexpr std::uint64_t requeteExecutable = 0x04;       // PROCMAP_QUERY_VMA_EXECUTABLE
constexpr std::uint64_t requeteCouvranteOuSuivante = 0x10;  // PROCMAP_QUERY_COVERING_OR_NEXT_VMA

}  // namespace

int cartesExecutables(int dossier, std::vector<Carte>& cartes, bool requete) {
    cartes.clear();
    Fd fd(::openat(dossier, "maps", O_RDONLY | O_CLOEXEC));
    if (!fd) return processusIllisible;
    std::vector<char> nom(PATH_MAX + 64);
    std::uint64_t adresse = 0;
    while (requete) {
        RequeteCarte q{};
        q.taille = sizeof q;
        q.drapeaux = requeteExecutable | requeteCouvranteOuSuivante;
        q.adresse = adresse;
        q.tailleNom = std::uint32_t(nom.size());
        q.adresseNom = reinterpret_cast<std::uintptr_t>(nom.data());
        if (::ioctl(fd.get(), requeteCarte, &q) != 0) {
            if (errno == ENOENT) return succes;  // no executable mapping above adresse
            if (errno == EINTR) continue;
            if (adresse == 0 && (errno == ENOTTY || errno == EINVAL)) break;  // an older kernel
            return processusIllisible;
        }
        if (q.fin <= q.debut || q.fin <= adresse || cartes.size() >= cartesMaxNombre) return processusIllisible;
        Carte c;
        c.debut = q.debut;
        c.fin = q.fin;
        c.dev = ::makedev(q.majeur, q.mineur);
        c.ino = ino_t(q.inode);
        if (q.tailleNom > 0) c.chemin.assign(nom.data(), std::min<std::size_t>(q.tailleNom - 1, nom.size()));
        cartes.push_back(std::move(c));
        adresse = q.fin;
    }

    std::string texte;
    if (!lireProc(dossier, "maps", cartesMax, texte)) return processusIllisible;
    std::string_view reste = texte;
    while (!reste.empty()) {
        auto i = reste.find('\n');
        std::string_view ligne = reste.substr(0, i);
        reste.remove_prefix(i == std::string_view::npos ? reste.size() : i + 1);
        Carte c;
        bool execution = false;
        if (!analyser(ligne, c, execution)) return processusIllisible;
        if (!execution) continue;
        // Only the text has it; the query never shows it.
        if (c.ino == 0 && c.chemin == "[vsyscall]") continue;
        cartes.push_back(std::move(c));
    }
    return succes;
}

namespace {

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

// The kernel's scan of page table entries by kind (Linux 6.7, linux/fs.h;
// the C library headers here predate it).
struct RegionPages {
    std::uint64_t debut, fin, categories;
};
struct RequeteBalayage {
    std::uint64_t taille;
    std::uint64_t drapeaux;
    std::uint64_t debut, fin;
    std::uint64_t finParcourue;
    std::uint64_t regions, nombreRegions;
    std::uint64_t pagesMax;
    std::uint64_t inversees, toutes, uneDe, rendues;
};
constexpr unsigned long requeteBalayage = _IOWR('f', 16, RequeteBalayage);
constexpr std::uint64_t pageDeFichier = 1u << 2;  // PAGE_IS_FILE
constexpr std::uint64_t pageEnMemoire = 1u << 3;  // PAGE_IS_PRESENT
constexpr std::uint64_t pageEnSwap = 1u << 4;     // PAGE_IS_SWAPPED

// The first own page of a mapping, asked of the kernel, which walks the page
// tables and copies out nothing but a match. 1 when one exists, 0 when none,
// -1 with errno when the kernel cannot be asked.
int balayer(int pagemap, const Carte& c) {
    RegionPages trouvee{};
    RequeteBalayage q{};
    q.taille = sizeof q;
    q.debut = c.debut;
    q.fin = c.fin;
    q.regions = reinterpret_cast<std::uintptr_t>(&trouvee);
    q.nombreRegions = 1;
    q.pagesMax = 1;
    // Present or swapped out, and not a page of the file: the process's own copy.
    q.inversees = pageDeFichier;
    q.toutes = pageDeFichier;
    q.uneDe = pageEnMemoire | pageEnSwap;
    q.rendues = pageDeFichier | pageEnMemoire | pageEnSwap;
    for (;;) {
        const int n = ::ioctl(pagemap, requeteBalayage, &q);
        if (n >= 0) return n > 0 ? 1 : 0;
        if (errno != EINTR) return -1;
    }
}

// The same question through the pagemap entries, for kernels without the scan.
int lireEntrees(int pagemap, const Carte& c, std::uint64_t page) {
    std::uint64_t entrees[entreesParLecture];
    const std::uint64_t fin = c.fin / page;
    for (std::uint64_t p = c.debut / page; p < fin;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(entreesParLecture, fin - p));
        ssize_t lu = ::pread(pagemap, entrees, n * sizeof entrees[0], off_t(p * sizeof entrees[0]));
        if (lu < 0 && errno == EINTR) continue;
        if (lu <= 0 || std::size_t(lu) % sizeof entrees[0] != 0) return -1;
        const std::size_t m = std::size_t(lu) / sizeof entrees[0];
        for (std::size_t i = 0; i < m; ++i) {
            const std::uint64_t e = entrees[i];
            if ((e & (pagePresente | pageEchangee)) && !(e & pageFichierOuPartagee)) return 1;
        }
        p += m;
    }
    return 0;
}

}  // namespace

int pagesIntactes(int dossier, const std::vector<const Carte*>& zones, std::string& fautif, bool balayage) {
    if (zones.empty()) return succes;
    Fd fd(::openat(dossier, "pagemap", O_RDONLY | O_CLOEXEC));
    if (!fd) return processusIllisible;
    const std::uint64_t page = std::uint64_t(::sysconf(_SC_PAGESIZE));
    for (const Carte* c : zones) {
        int r = balayage ? balayer(fd.get(), *c) : -1;
        // A kernel without the scan does not know the request (ENOTTY), and a
        // policy may forbid it: the entries say the same. A request the
        // kernel finds malformed is a fault of ours, and refuses.
        if (r < 0 && balayage && c == zones.front() && (errno == ENOTTY || errno == EPERM || errno == EACCES))
            balayage = false;
        if (r < 0 && !balayage) r = lireEntrees(fd.get(), *c, page);
        if (r < 0) return processusIllisible;
        if (r > 0) {
            fautif = c->chemin;
            return pagesModifiees;
        }
    }
    return succes;
}

int validerExecution(const Invite& proc, const std::string* paquet, const Scelle* scelle, std::string& fautif) {
    fautif.clear();
    Fd dossier(::open(("/proc/" + std::to_string(proc.pid)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dossier) return processusIllisible;

    if (int s = trace(dossier.get(), fautif); s != succes) return s;


    std::vector<Carte> cartes;
    if (int s = cartesExecutables(dossier.get(), cartes); s != succes) return s;

    std::vector<std::string> sains;
    std::vector<std::pair<dev_t, ino_t>> admis;
    std::vector<const Carte*> zones;
    bool principalVu = false;
    for (const Carte& c : cartes) {
        fautif = c.chemin;
        // The kernel's own code, in every process.
        if (c.ino == 0 && c.chemin == "[vdso]") continue;
        if (c.chemin.empty() || c.chemin.starts_with('[')) {
            if (c.chemin.empty()) fautif = "anonymous " + std::to_string(c.fin - c.debut) + " bytes";
            return memoireAnonyme;
        }
        // A deleted file, a memfd ("/memfd:name (deleted)") or shared memory
        // ("/SYSV... (deleted)") cannot be checked against anything on disk.
        if (c.chemin.ends_with(suffixeSupprime)) return codeSupprime;
        // Anything that is not a path (anon_inode:, a pseudo-file) is no code of ours.
        if (!c.chemin.starts_with('/') || c.ino == 0) return codeEtranger;

        const bool estPrincipal = c.dev == proc.dev && c.ino == proc.ino;
        principalVu = principalVu || estPrincipal;
        const bool dejaAdmis = std::find(admis.begin(), admis.end(), std::pair(c.dev, c.ino)) != admis.end();
        if (!dejaAdmis && !estPrincipal) {
            // The path is the mapped file's as seen from this process's root; a
            // file mapped in another mount namespace may show a path here that
            // leads to another file, which its device and inode tell apart.
            const bool dansPaquet = paquet && scelle && c.chemin.size() > paquet->size() + 1 &&
                                    c.chemin.starts_with(*paquet) && c.chemin[paquet->size()] == '/';
            if (dansPaquet ? !fichierScelle(c.chemin.substr(paquet->size() + 1), c, *scelle)
                           : !fichierSysteme(c.chemin, c, sains))
                return codeEtranger;
            admis.emplace_back(c.dev, c.ino);
        }
        zones.push_back(&c);
    }
    fautif.clear();
    // A process always maps what it runs; none seen, nothing was read (its
    // first thread gone while others live on, say).
    if (!principalVu) return processusIllisible;
    return pagesIntactes(dossier.get(), zones, fautif);
}

}  // namespace Signature::detail
