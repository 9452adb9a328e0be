// The public operations: handles for code on disk and for running processes,
// signing information, and the two validity checks.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/paquet.h"
#include "platform/signature/cache.h"
#include "platform/signature/execution.h"
#include "platform/signature/memoire.h"
#include "platform/signature/scelle.h"
#include "platform/signature/signature.h"

namespace Signature {

namespace {

// The kernel appends this to the /proc/<pid>/exe target once the running file has been unlinked;
// codeInvite strips it only when the file's link count is zero, so a file really named with this
// ending keeps its name.
constexpr std::string_view suffixeSupprime = " (deleted)";

// Prefixes a relative path with the working directory and drops trailing slashes, keeping a lone
// "/": with cwd "/home/u", "app/" gives "/home/u/app". It resolves neither "." nor ".." nor links.
// It returns empty when getcwd fails, which codeStatique reports as systeme.
std::string absolu(std::string_view chemin) {
    std::string resultat;
    if (!chemin.starts_with('/')) {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return {};
        resultat = cwd;
        if (resultat != "/") resultat += '/';
    }
    resultat += chemin;
    while (resultat.size() > 1 && resultat.back() == '/') resultat.pop_back();
    return resultat;
}

// O_NONBLOCK keeps the open from hanging on a FIFO, which fstat then rejects as not regular. A
// missing file is the caller's bad path; any other failure is a system error.
int ouvrirFichier(const std::string& chemin, Fd& fd) {
    fd.reset(::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return errno == ENOENT ? cheminInvalide : systeme;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return systeme;
    return S_ISREG(st.st_mode) ? succes : cheminInvalide;
}

// Loads the signature of code on disk; for a single file, fd receives the open file.
int charger(const detail::Statique& code, bool chaine, Scelle& scelle, Fd& fichier) {
    // A bundle is read from its opened root folder. A single file is read through fichier, which
    // stays open for the caller to hash the same file it loaded.
    if (code.paquet) {
        Fd racine;
        if (int s = ouvrirPaquet(code.chemin, racine); s != succes) return s;
        return chargerPaquet(std::move(racine), chaine, scelle);
    }
    if (int s = ouvrirFichier(code.chemin, fichier); s != succes) return s;
    return chargerFichier(fichier.get(), chaine, scelle);
}

// call_once reads the bundle and checks its chain once per Lecture, however many handles share it;
// concurrent callers wait for the first. When reading fails, statutChaine repeats that failure, so
// testing statutChaine alone covers both steps.
const detail::Lecture& lire(detail::Lecture& l, const std::string& paquet) {
    std::call_once(l.fait, [&] {
        Fd racine;
        l.statut = ouvrirPaquet(paquet, racine);
        if (l.statut == succes) l.statut = chargerPaquet(std::move(racine), false, l.scelle);
        l.statutChaine = l.statut == succes ? verifierChaine(l.scelle.signataire, Usage::code) : l.statut;
    });
    return l;
}

}  // namespace

// The NUL test matters because c_str() would silently cut the path there. stat follows links, so a
// link to a folder is taken as a bundle; anything neither folder nor regular file is refused.
int codeStatique(std::string_view chemin, CodeStatique& code) {
    code = CodeStatique{};
    if (chemin.empty() || chemin.size() > PATH_MAX || chemin.find('\0') != std::string_view::npos)
        return cheminInvalide;
    auto etat = std::make_shared<detail::Statique>();
    etat->chemin = absolu(chemin);
    if (etat->chemin.empty()) return systeme;
    struct stat st {};
    if (::stat(etat->chemin.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? cheminInvalide : systeme;
    if (S_ISDIR(st.st_mode))
        etat->paquet = true;
    else if (!S_ISREG(st.st_mode))
        return cheminInvalide;
    code = CodeStatique(std::move(etat));
    return succes;
}

// The pid is checked alive before and after reading the link and opening the executable. Only the
// second check ties what was read to the token's process.
int codeInvite(const Jeton& jeton, CodeInvite& code) {
    code = CodeInvite{};
    if (jeton.pid <= 0 || !jeton.pidfd) return argumentInvalide;
    if (jetonVivant(jeton) != 0) return processusDisparu;

    auto etat = std::make_shared<detail::Invite>();
    etat->pid = jeton.pid;
    std::string lien = "/proc/" + std::to_string(jeton.pid) + "/exe";
    char cible[PATH_MAX + 1];
    ssize_t n = ::readlink(lien.c_str(), cible, PATH_MAX);
    etat->executable.reset(::open(lien.c_str(), O_RDONLY | O_CLOEXEC));
    // Whatever was just read belongs to the token's process only if that
    // process still lives: its pid cannot have been reused meanwhile.
    if (jetonVivant(jeton) != 0) return processusDisparu;
    // A zero-length or failed readlink, or an executable that cannot be opened, makes the process
    // unreadable rather than gone, since it was just seen alive.
    if (n <= 0 || !etat->executable) return processusIllisible;
    etat->chemin.assign(cible, std::size_t(n));
    struct stat st {};
    if (::fstat(etat->executable.get(), &st) != 0) return processusIllisible;
    // Device and inode come from the opened descriptor, so they name the file actually run even if
    // the path is later renamed or replaced.
    etat->dev = st.st_dev;
    etat->ino = st.st_ino;
    if (st.st_nlink == 0 && etat->chemin.ends_with(suffixeSupprime))
        etat->chemin.resize(etat->chemin.size() - suffixeSupprime.size());
    // The handle keeps its own duplicate of the pidfd, independent of the token's lifetime.
    etat->pidfd.reset(::fcntl(jeton.pidfd.get(), F_DUPFD_CLOEXEC, 0));
    if (!etat->pidfd) return systeme;
    etat->lecture = std::make_shared<detail::Lecture>();
    code = CodeInvite(std::move(etat));
    return succes;
}

// For an executable inside a bundle, the static handle shares the invite's Lecture, so
// informations and verifier read that bundle only once between them. A plain file gets no Lecture
// and is reloaded on every call.
int codeStatiqueDe(const CodeInvite& invite, CodeStatique& code) {
    code = CodeStatique{};
    if (!invite.valide()) return argumentInvalide;
    auto etat = std::make_shared<detail::Statique>();
    if (auto paquet = Paquet::paquetDe(invite.etat()->chemin)) {
        etat->chemin = *paquet;
        etat->paquet = true;
        etat->lecture = invite.etat()->lecture;
    } else {
        etat->chemin = invite.etat()->chemin;
    }
    code = CodeStatique(std::move(etat));
    return succes;
}

// Only bundle handles made from a running process carry a Lecture. Every other handle loads the
// signature afresh here without checking the chain, so only the identifier and path are trusted
// without it.
int informations(const CodeStatique& code, Informations& infos) {
    infos = Informations{};
    if (!code.valide()) return argumentInvalide;
    if (const auto& lecture = code.etat()->lecture) {
        const detail::Lecture& l = lire(*lecture, code.etat()->chemin);
        if (l.statut != succes) return l.statut;
        infos.identifiant = l.scelle.ressources.identifiant;
        if (l.statutChaine == succes) infos.equipe = uniteOrganisation(l.scelle.signataire.feuille.get());
        infos.executable = code.etat()->chemin + "/" + l.scelle.ressources.executable;
        return succes;
    }
    Scelle scelle;
    Fd fichier;
    if (int s = charger(*code.etat(), false, scelle, fichier); s != succes) return s;
    infos.identifiant = scelle.ressources.identifiant;
    // A team is what the root vouches for: an OU in a certificate of anyone's making names nobody.
    if (verifierChaine(scelle.signataire, Usage::code) == succes)
        infos.equipe = uniteOrganisation(scelle.signataire.feuille.get());
    infos.executable = code.etat()->paquet ? code.etat()->chemin + "/" + scelle.ressources.executable
                                           : code.etat()->chemin;
    return succes;
}

std::optional<IdentiteFichier> fichierExecute(const CodeInvite& code) {
    if (!code.valide()) return std::nullopt;
    return IdentiteFichier{code.etat()->dev, code.etat()->ino};
}

int cheminPaquet(const CodeStatique& code, std::string& chemin) {
    if (!code.valide()) return argumentInvalide;
    chemin = code.etat()->chemin;
    return succes;
}

int exigence(std::string_view texte, Exigence& resultat) { return compiler(texte, resultat); }

int verifier(const CodeInvite& invite, const Exigence& exigence) {
    std::string fautif;
    return verifier(invite, exigence, fautif);
}

// The order is: the process is alive, the executed file hashes to the signed digest, the
// requirement holds, and the process's mappings and tracer pass. A final liveness check ensures
// all of this described one process.
int verifier(const CodeInvite& invite, const Exigence& exigence, std::string& fautif) {
    fautif.clear();
    if (!invite.valide() || !exigence.valide()) return argumentInvalide;
    const detail::Invite& proc = *invite.etat();
    if (pidfdVivant(proc.pidfd.get()) != 0) return processusDisparu;

    CodeStatique statique;
    if (int s = codeStatiqueDe(invite, statique); s != succes) return s;
    Scelle fichierSeul;
    const Scelle* lu = &fichierSeul;
    std::uint64_t longueur;
    Empreinte attendue{};
    if (statique.etat()->paquet) {
        const detail::Lecture& l = lire(*proc.lecture, statique.etat()->chemin);
        // A failed reading is its chain's status too.
        if (l.statutChaine != succes) return l.statutChaine;
        const Scelle& scelle = l.scelle;
        lu = &scelle;
        // The process must run the bundle's main executable, not some other file of it.
        if (proc.chemin != statique.etat()->chemin + "/" + scelle.ressources.executable) return executableDifferent;
        auto principal = scelle.ressources.entrees.find(scelle.ressources.executable);
        if (principal == scelle.ressources.entrees.end()) return formatInvalide;
        attendue = principal->second.empreinte;
        // A bundle seals its main executable whole. A single file signs only its payload, the
        // first tailleCharge bytes before the trailer.
        longueur = toutLeFichier;
    } else {
        // A single signed executable carries its trailer: read it from the running file itself.
        if (int s = chargerFichier(proc.executable.get(), true, fichierSeul); s != succes) return s;
        attendue = fichierSeul.ressources.empreinteCharge;
        longueur = fichierSeul.ressources.tailleCharge;
    }
    Empreinte reelle{};
    if (int s = hacherExecutable(proc.executable.get(), longueur, reelle); s != succes) return s;
    if (reelle != attendue) return executableDifferent;
    if (!evaluer(exigence, SujetScelle(*lu))) return exigenceNonSatisfaite;
    // The file is the signed one; now the process: what it has mapped, and
    // whether anyone holds it.
    const bool paquet = statique.etat()->paquet;
    // Bundle path and seal are passed only for bundles, letting other mapped files of the bundle
    // be matched against their sealed digests. A single file may otherwise map only files of the
    // system.
    int s = detail::validerExecution(proc, paquet ? &statique.etat()->chemin : nullptr, paquet ? lu : nullptr, fautif);
    if (pidfdVivant(proc.pidfd.get()) != 0) return processusDisparu;
    return s;
}

namespace {

// Unknown flag bits are refused before anything is read. For a single file, the payload range [0,
// tailleCharge) must hash to the recorded digest. With no requirement, a valid signature alone
// succeeds.
int validerStatique(const CodeStatique& code, std::uint32_t drapeaux, const Exigence* exigence) {
    if (!code.valide() || (exigence && !exigence->valide())) return argumentInvalide;
    if (drapeaux & ~drapeauxConnus) return drapeauxInvalides;
    Scelle scelle;
    Fd fichier;
    if (int s = charger(*code.etat(), true, scelle, fichier); s != succes) return s;
    if (code.etat()->paquet) {
        if (int s = validerPaquet(scelle, code.etat()->chemin, drapeaux, 0); s != succes) return s;
    } else {
        Empreinte e{};
        if (int s = hacher(fichier.get(), 0, scelle.ressources.tailleCharge, e); s != succes) return s;
        if (e != scelle.ressources.empreinteCharge) return ressourceModifiee;
    }
    if (!exigence) return succes;
    return evaluer(*exigence, SujetScelle(scelle)) ? succes : exigenceNonSatisfaite;
}

}  // namespace

int verifierStatique(const CodeStatique& code, std::uint32_t drapeaux, const Exigence& exigence) {
    return validerStatique(code, drapeaux, &exigence);
}

int verifierStatique(const CodeStatique& code, std::uint32_t drapeaux) {
    return validerStatique(code, drapeaux, nullptr);
}

// Both the validated-executable cache and the memory cache are emptied together.
void viderCache() {
    viderCacheInterne();
    memoire::vider();
}

}  // namespace Signature
