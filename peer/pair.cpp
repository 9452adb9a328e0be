#include "peer/pair.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "app/commun.h"
#include "platform/fd.h"
#include "platform/jeton.h"

namespace Pair {

std::string Identite::description() const {
    return "pid " + std::to_string(pid) + ", " + (identifiant ? *identifiant : std::string("sans signature lisible"));
}

std::string Refus::description() const {
    std::string texte = motif;
    if (detail) texte += " : " + *detail;
    if (chemin) texte += " : " + *chemin;
    return texte;
}

void Refus::journaliser(const std::string& tete, const Identite& identite, bool debug) const {
    auto niveau = debug ? Commun::Niveau::debug : Commun::Niveau::defaut;
    if (detail && chemin)
        Commun::journal().ecrire(niveau, "%{public}s, %{public}s : %{public}s : %{public}s, %{private}s",
                                 {tete, identite.description(), motif, *detail, *chemin});
    else if (detail)
        Commun::journal().ecrire(niveau, "%{public}s, %{public}s : %{public}s : %{public}s",
                                 {tete, identite.description(), motif, *detail});
    else if (chemin)
        Commun::journal().ecrire(niveau, "%{public}s, %{public}s : %{public}s, %{private}s",
                                 {tete, identite.description(), motif, *chemin});
    else
        Commun::journal().ecrire(niveau, "%{public}s, %{public}s : %{public}s", {tete, identite.description(), motif});
}

const std::string& exigence() {
    static const std::string texte =
        std::string("identifier \"com.quaderlin.orvane\" and anchor apple generic and "
                    "(certificate leaf[field.1.2.840.113635.100.6.1.9] or "
                    "certificate leaf[field.1.2.840.113635.100.6.1.25.1]) and info[CFBundleVersion] >= \"") +
        std::string(Commun::buildMinOrvane) + "\"";
    return texte;
}

namespace {

// The peer's credentials as the kernel recorded them at connect.
std::optional<ucred> credentials(int socket) {
    ucred cred{};
    socklen_t longueur = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &longueur) != 0 || longueur != sizeof cred)
        return std::nullopt;
    return cred;
}

}  // namespace

bool memeUtilisateur(int socket) {
    auto cred = credentials(socket);
    return cred && cred->uid == ::getuid();
}

std::int32_t pidPair(int socket) {
    auto cred = credentials(socket);
    return cred ? cred->pid : -1;
}

namespace {

std::optional<Refus> refuser(std::string motif, std::optional<std::string> chemin = std::nullopt) {
    return Refus{std::move(motif), std::move(chemin), std::nullopt};
}

}  // namespace

std::optional<Refus> refus(int socket, Identite& identite) {
    // The pid is known before anything can fail, so even an early refusal
    // names the process.
    // One look at the peer's credentials gives both its pid and its user.
    const auto cred = credentials(socket);
    identite.pid = cred ? cred->pid : -1;
    if (!cred || cred->uid != ::getuid()) return refuser("autre utilisateur (LOCAL_PEERCRED)");
    auto jeton = jetonPair(socket);
    if (!jeton) return refuser("jeton d'audit illisible");
    identite.pid = jeton->pid;
    if (jeton->uid != ::getuid()) return refuser("autre utilisateur (jeton d'audit)");
    Signature::CodeInvite code;
    if (Signature::codeInvite(*jeton, code) != 0 || !code.valide()) return refuser("code du processus introuvable");
    if (auto r = refus(code, identite)) return r;
    // The pid that connected may have run other code before the code just
    // checked: code that sent bytes after the request line, or kept a copy of
    // the connection in a child, then made way for the signed executable.
    // Looked at after the code, so a connection found in a close-on-exec
    // descriptor was opened by the code that was checked.
    switch (tenueSocket(*jeton, socket)) {
        case Tenue::fermeeALExec: return std::nullopt;
        case Tenue::sansFermetureALExec:
            return Refus{"connexion hors du code verifie", std::nullopt, "descripteur garde a travers un exec"};
        case Tenue::absente:
            return Refus{"connexion hors du code verifie", std::nullopt, "descripteur absent du processus"};
        case Tenue::illisible: return refuser("connexion du processus illisible");
    }
    return refuser("connexion du processus illisible");
}

std::string detailCodeEnCours(int statut) {
    switch (statut) {
        case Signature::codeEtranger: return "code charge d'un fichier ni scelle ni du systeme";
        case Signature::codeSupprime: return "code charge d'un fichier supprime";
        case Signature::memoireAnonyme: return "memoire executable anonyme";
        case Signature::pagesModifiees: return "pages de code modifiees";
        case Signature::processusTrace: return "processus trace";
    }
    return {};
}

std::optional<Refus> refus(const Signature::CodeInvite& code, Identite& identite) {
    Signature::CodeStatique statique;
    if (Signature::codeStatiqueDe(code, statique) != 0 || !statique.valide())
        return refuser("code sur disque introuvable");
    Signature::Informations infos;
    // Unsigned code has no signing information to read: it goes on to fail
    // the requirement like any other code that is not the main application.
    if (int statut = Signature::informations(statique, infos); statut != 0 && statut != Signature::nonSigne)
        return refuser("signature illisible");
    // Recorded before the requirement is tested, so a refused peer is still
    // logged with its identifier.
    identite.identifiant = infos.identifiant;

    // Compiled once: the text never changes, and a compiled requirement is
    // only read. Should it fail to compile, verifying with it fails.
    static const Signature::Exigence requise = [] {
        Signature::Exigence e;
        Signature::exigence(exigence(), e);
        return e;
    }();
    std::string fautif;
    if (int statut = Signature::verifier(code, requise, fautif); statut != 0) {
        auto r = refuser("signature hors exigence (App Store ou TestFlight, com.quaderlin.orvane, build >= " +
                         std::string(Commun::buildMinOrvane) + ")");
        // The running code failed, not its files: say how, and where.
        if (Signature::codeEnCours(statut)) {
            r->detail = detailCodeEnCours(statut);
            if (!fautif.empty()) r->chemin = fautif;
        }
        return r;
    }
    if (!infos.equipe || *infos.equipe != Commun::equipe) return refuser("equipe differente");

    std::string paquet;
    if (Signature::cheminPaquet(statique, paquet) != 0) return refuser("chemin du processus illisible");
    if (!infos.executable) return refuser("chemin du processus illisible");
    return refusChemin(*infos.executable, paquet, Signature::fichierExecute(code));
}

std::optional<gid_t> groupeAdmin() {
    static const std::optional<gid_t> groupe = []() -> std::optional<gid_t> {
        std::vector<char> tampon(16384);
        for (const char* nom : {"sudo", "wheel", "admin"}) {
            group g{};
            group* res = nullptr;
            if (::getgrnam_r(nom, &g, tampon.data(), tampon.size(), &res) == 0 && res) return res->gr_gid;
        }
        return std::nullopt;
    }();
    return groupe;
}

int porteePtrace() {
    Fd fd(::open("/proc/sys/kernel/yama/ptrace_scope", O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    char c = 0;
    if (::read(fd.get(), &c, 1) != 1 || c < '0' || c > '9') return -1;
    return c - '0';
}

namespace {

// A path that realpath would give back unchanged if nothing on it were a
// link: absolute, no empty, "." or ".." component, no trailing "/".
bool canonique(const std::string& chemin) {
    if (!chemin.starts_with('/') || (chemin.size() > 1 && chemin.ends_with('/'))) return false;
    std::size_t i = 1;
    while (i < chemin.size()) {
        std::size_t j = chemin.find('/', i);
        if (j == std::string::npos) j = chemin.size();
        const std::string_view composant(chemin.data() + i, j - i);
        if (composant.empty() || composant == "." || composant == "..") return false;
        i = j + 1;
    }
    return true;
}

// What realpath says of a path that it would not give back unchanged.
std::optional<Refus> refusResolution(const std::string& executable) {
    char* resolu = ::realpath(executable.c_str(), nullptr);
    if (!resolu) return refuser("executable introuvable", executable);
    std::free(resolu);
    return refuser("chemin de l'executable par un lien", executable);
}

}  // namespace

std::optional<Refus> refusChemin(const std::string& executable, const std::string& paquet,
                                 std::optional<Signature::IdentiteFichier> enCours) {
    if (!executable.starts_with('/') || !paquet.starts_with('/'))
        return refuser("executable hors de son paquet", executable);
    const std::string prefixe = paquet.ends_with('/') ? paquet : paquet + "/";
    if (!executable.starts_with(prefixe)) return refuser("executable hors de son paquet", executable);

    // realpath would look at every folder on the way down, and the checks
    // below look at each of them again on the way up: one lstat of each
    // serves both. A path that resolves to itself is one with no link on it.
    if (!canonique(executable)) return refusResolution(executable);
    std::vector<std::string> chemins{"/"};
    for (std::size_t j = executable.find('/', 1); j != std::string::npos; j = executable.find('/', j + 1))
        chemins.push_back(executable.substr(0, j));
    chemins.push_back(executable);
    std::vector<struct stat> etats(chemins.size());
    for (std::size_t k = 0; k < chemins.size(); ++k) {
        if (::lstat(chemins[k].c_str(), &etats[k]) != 0) return refuser("executable introuvable", executable);
        if (S_ISLNK(etats[k].st_mode)) return refusResolution(executable);
    }

    if (enCours && (etats.back().st_dev != enCours->dev || etats.back().st_ino != enCours->ino))
        return refuser("executable autre que le fichier en cours", executable);
    const std::optional<gid_t> admin = groupeAdmin();
    if (etats.back().st_nlink != 1) return refuser("executable a plusieurs liens physiques", executable);
    for (std::size_t k = chemins.size(); k-- > 0;) {
        const std::string& courant = chemins[k];
        const struct stat& st = etats[k];
        if (st.st_uid != 0) return refuser("n'appartient pas a root", courant);
        if (st.st_mode & S_IWOTH) return refuser("inscriptible par tous", courant);
        const bool dansPaquet = courant == paquet || courant.starts_with(paquet + "/");
        if ((st.st_mode & S_IWGRP) && (!admin || st.st_gid != *admin || dansPaquet))
            return refuser("inscriptible par son groupe", courant);
    }
    return std::nullopt;
}

}  // namespace Pair
