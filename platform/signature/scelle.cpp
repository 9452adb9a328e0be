/*
 * Loads a signature from disk and checks what it seals. chargerPaquet reads the three pieces under
 * dossierSignature, and chargerFichier reads them from the trailer. Both then run
 * verifierPuisAnalyser: it verifies the CMS signature over the CodeResources bytes, verifies the
 * chain when asked, then parses those bytes with results remembered by their digest. validerPaquet
 * hashes each sealed entry through the kept folder descriptor. By flag, it also checks that
 * nothing unsealed sits on disk and validates each nested bundle with its chain. SujetScelle
 * answers requirement questions from a loaded Scelle, which must outlive it.
 */
#include "platform/paquet.h"
#include "platform/signature/scelle.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/signature/arbre.h"
#include "platform/signature/cache.h"
#include "platform/signature/constantes.h"
#include "platform/signature/memoire.h"
#include "platform/signature/remorque.h"

namespace Signature {

namespace {

std::string dansSignature(std::string_view nom) {
    return std::string(dossierSignature) + "/" + std::string(nom);
}

// One piece of _CodeSignature; absent gives nonSigne (or succes with an empty
// text when optional).
int lirePiece(int racine, std::string_view nom, std::size_t max, bool optionnelle, std::string& octets) {
    octets.clear();
    Fd fd = ouvrirDessous(racine, dansSignature(nom), O_RDONLY | O_NONBLOCK);
    if (!fd) {
        // A missing optional piece (the ticket) leaves octets empty and gives succes; ELOOP and
        // EXDEV become ressourceType, and any other error systeme.
        if (errno == ENOENT) return optionnelle ? succes : nonSigne;
        return errno == ELOOP || errno == EXDEV ? ressourceType : systeme;
    }
    return lireTout(fd.get(), max, octets);
}

// Parsing follows from the bytes alone: the same CodeResources, met again,
// gives what it gave the first time.
int analyserRetenues(std::string_view octets, Ressources& r) {
    // The key digests the bytes themselves, so a list differing by one byte is parsed anew;
    // failures are not stored and are parsed again each time.
    const Empreinte cle = sha256(octets);
    if (auto retenues = memoire::ressources(cle)) {
        r = *retenues;
        return succes;
    }
    if (int st = analyserRessources(octets, r); st != succes) return st;
    memoire::retenirRessources(cle, std::make_shared<const Ressources>(r));
    return succes;
}

int verifierPuisAnalyser(bool chaine, Ressources::Type type, std::string_view signature, Scelle& s) {
    std::string_view donnees = s.octetsRessources;
    // The signature is checked before the property list is parsed, and a
    // large list only once its chain leads to the root: anyone can sign with
    // a certificate of their own.
    if (int st = verifierSignature(signature, &donnees, nullptr, s.signataire); st != succes) return st;
    // Without chaine, a list up to ressourcesHorsChaineMax is parsed without a chain check; a
    // larger one whose chain fails gives limiteDepassee, not the chain's own status.
    if (chaine) {
        if (int st = verifierChaine(s.signataire, Usage::code); st != succes) return st;
    } else if (s.octetsRessources.size() > ressourcesHorsChaineMax &&
               verifierChaine(s.signataire, Usage::code) != succes) {
        return limiteDepassee;
    }
    if (int st = analyserRetenues(s.octetsRessources, s.ressources); st != succes) return st;
    // A bundle list found in a single file's trailer, or the reverse, is refused even though its
    // signature verified.
    return s.ressources.type == type ? succes : formatInvalide;
}

// A file only root can change is hashed once per identity: any change to it
// moves its ctime. Anyone else's file could be changed within one tick of the
// clock that stamps ctime, so it is hashed every time.
int hacherScelle(int fd, const struct stat& st, Empreinte& e) {
    const std::uint64_t taille = std::uint64_t(st.st_size);
    // Example: a file owned by uid 1000, or owned by root with mode 0664, is hashed in full every
    // time; a root-owned file with mode 0644 goes through hacherParIdentite.
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return hacher(fd, 0, taille, e);
    return hacherParIdentite(fd, st, taille, e);
}

int verifierEntree(int racine, const std::string& chemin, const Entree& entree) {
    if (entree.type == Entree::Type::fichier) {
        // O_NONBLOCK: a FIFO put in a file's place must not hang the check.
        Fd fd = ouvrirDessous(racine, chemin, O_RDONLY | O_NONBLOCK);
        if (!fd) {
            if (errno == ENOENT) return ressourceManquante;
            return errno == ELOOP || errno == EXDEV ? ressourceType : systeme;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return systeme;
        // A directory or other non-regular file in a sealed file's place gives ressourceType, not
        // a hash mismatch.
        if (!S_ISREG(st.st_mode)) return ressourceType;
        Empreinte e{};
        if (int s = hacherScelle(fd.get(), st, e); s != succes) return s;
        return e == entree.empreinte ? succes : ressourceModifiee;
    }
    std::string_view dossier = dossierDe(chemin);
    // A link at the top level is read relative to a duplicate of racine; a deeper one through an
    // O_PATH handle on its folder, opened below racine.
    Fd parent = dossier.empty() ? Fd(::fcntl(racine, F_DUPFD_CLOEXEC, 0))
                                : ouvrirDessous(racine, dossier, O_PATH | O_DIRECTORY);
    if (!parent) {
        if (errno == ENOENT) return ressourceManquante;
        return errno == ELOOP || errno == EXDEV || errno == ENOTDIR ? ressourceType : systeme;
    }
    // One byte over lienMax: a target longer than any sealed one (texte caps them at lienMax)
    // reads lienMax + 1 bytes and so never compares equal.
    char cible[lienMax + 1];
    ssize_t n = ::readlinkat(parent.get(), std::string(nomDe(chemin)).c_str(), cible, sizeof cible);
    if (n < 0) {
        if (errno == ENOENT) return ressourceManquante;
        // EINVAL means the name is not a symbolic link, so a file in a link's place gives
        // ressourceType.
        return errno == EINVAL ? ressourceType : systeme;
    }
    return std::string_view(cible, std::size_t(n)) == entree.cible ? succes : ressourceModifiee;
}

bool imbrique(std::string_view chemin) {
    // The name must be longer than the extension, so a component that is only the extension is not
    // a nested bundle.
    for (std::string_view ext : extensionsImbriquees)
        if (chemin.ends_with(ext) && nomDe(chemin).size() > ext.size()) return true;
    return false;
}

bool sousDossier(std::string_view chemin, std::string_view dossier) {
    // Strictly below: "a/b" is under "a", but "a" and "ab" are not.
    return chemin.size() > dossier.size() && chemin.starts_with(dossier) && chemin[dossier.size()] == '/';
}

// Everything on disk must be sealed, and only the three pieces may sit in _CodeSignature.
int verifierStrict(const Scelle& s, const std::vector<Element>& elements) {
    for (const Element& e : elements) {
        // dossierSignature itself and each of its ancestors must be folders; anything else there
        // gives ressourceType.
        if (e.chemin == dossierSignature || sousDossier(dossierSignature, e.chemin)) {
            if (e.type != Element::Type::dossier) return ressourceType;
            continue;
        }
        // Only the three piece names directly inside dossierSignature are allowed, and only as
        // regular files; anything deeper or with another name counts as added.
        if (sousDossier(e.chemin, dossierSignature)) {
            std::string_view nom = nomDe(e.chemin);
            bool piece = dossierDe(e.chemin) == dossierSignature &&
                         (nom == nomRessources || nom == nomSignature || nom == nomTicket);
            if (!piece) return ressourceAjoutee;
            if (e.type != Element::Type::fichier) return ressourceType;
            continue;
        }
        // Folders are not sealed and pass; an element of type autre is refused outright.
        if (e.type == Element::Type::dossier) continue;
        if (e.type == Element::Type::autre) return ressourceType;
        // Files and links must appear in entrees; whether their type matches the sealed one was
        // already checked by verifierEntree in validerPaquet.
        auto it = s.ressources.entrees.find(e.chemin);
        if (it == s.ressources.entrees.end()) return ressourceAjoutee;
        // A sealed link must also resolve inside the bundle, as judged by lienDansPaquet with its
        // sealed target.
        if (e.type == Element::Type::lien && !lienDansPaquet(s.racine.get(), e.chemin, it->second.cible))
            return lienHorsPaquet;
    }
    return succes;
}

}  // namespace

int ouvrirPaquet(const std::string& chemin, Fd& racine) {
    racine.reset(::open(chemin.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (racine) return succes;
    return errno == ENOENT || errno == ENOTDIR ? cheminInvalide : systeme;
}

int chargerPaquet(Fd racine, bool chaine, Scelle& s) {
    // racine is kept in the Scelle for validerPaquet and infoScellee, which open entries below it.
    s.racine = std::move(racine);
    std::string signature;
    if (int st = lirePiece(s.racine.get(), nomRessources, ressourcesMax, false, s.octetsRessources); st != succes)
        return st;
    if (int st = lirePiece(s.racine.get(), nomSignature, cmsMax, false, signature); st != succes) return st;
    // The pieces are read in the order CodeResources, signature, ticket, and the first failing
    // status is returned before anything is verified.
    if (int st = lirePiece(s.racine.get(), nomTicket, cmsMax, true, s.ticket); st != succes) return st;
    return verifierPuisAnalyser(chaine, Ressources::Type::paquet, signature, s);
}

int chargerFichier(int fd, bool chaine, Scelle& s) {
    Remorque r;
    if (int st = lireRemorque(fd, r); st != succes) return st;
    s.octetsRessources = std::move(r.ressources);
    s.ticket = std::move(r.ticket);
    if (int st = verifierPuisAnalyser(chaine, Ressources::Type::fichier, r.signature, s); st != succes) return st;
    // Only the payload size is compared with the sealed one here; the payload's digest is not
    // computed in this function.
    return s.ressources.tailleCharge == r.tailleCharge ? succes : ressourceModifiee;
}

std::optional<std::string> infoScellee(const Scelle& s) {
    // A single file has no racine, so it has no sealed Info.plist.
    if (!s.racine) return std::nullopt;
    auto entree = s.ressources.entrees.find(std::string(cheminInfo));
    if (entree == s.ressources.entrees.end() || entree->second.type != Entree::Type::fichier) return std::nullopt;
    Fd fd = ouvrirDessous(s.racine.get(), cheminInfo, O_RDONLY | O_NONBLOCK);
    std::string octets;
    if (!fd || lireTout(fd.get(), infoMax, octets) != succes) return std::nullopt;
    // The bytes used are the bytes hashed: a swap after the check changes nothing.
    if (sha256(octets) != entree->second.empreinte) return std::nullopt;
    return octets;
}

bool SujetScelle::extensionFeuille(const ASN1_OBJECT* oid) const {
    return possedeExtension(scelle_.signataire.feuille.get(), oid);
}

std::optional<std::string> SujetScelle::uniteFeuille() const {
    return uniteOrganisation(scelle_.signataire.feuille.get());
}

std::optional<std::string> SujetScelle::info(std::string_view cle) const {
    if (!scelle_.racine) return std::nullopt;
    auto entree = scelle_.ressources.entrees.find(std::string(cheminInfo));
    if (entree == scelle_.ressources.entrees.end() || entree->second.type != Entree::Type::fichier) return std::nullopt;
    // The file on disk must be the sealed one, checked as any sealed file is;
    // what its text says then follows from the sealed digest alone.
    if (!infoIntacte_) infoIntacte_ = verifierEntree(scelle_.racine.get(), std::string(cheminInfo), entree->second) == succes;
    // The verdict is computed once per subject and kept, true or false, for every later key.
    if (!*infoIntacte_) return std::nullopt;
    // The cache key combines the sealed digest with the requested key, so an answer is shared by
    // subjects whose Info.plist has the same sealed digest.
    const Empreinte memo = memoire::cleInfo(entree->second.empreinte, cle);
    // An outer value means this pair was answered before, even when the answer was that the key
    // has no text.
    if (auto retenue = memoire::info(memo)) return *retenue;
    // Read and hashed once per subject; an unreadable or altered file stays nullopt for every
    // later key.
    if (!info_) info_ = infoScellee(scelle_);
    if (!*info_) return std::nullopt;
    auto valeur = Paquet::plistChaine(**info_, cle);
    memoire::retenirInfo(memo, valeur);
    return valeur;
}

bool SujetScelle::notarise() const {
    // The ticket is checked against the digest of the CodeResources bytes, not against the parsed
    // value.
    return ticketValide(scelle_.ticket, sha256(scelle_.octetsRessources));
}

int validerPaquet(const Scelle& s, const std::string& chemin, std::uint32_t drapeaux, int imbrication) {
    for (const auto& [relatif, entree] : s.ressources.entrees)
        if (int st = verifierEntree(s.racine.get(), relatif, entree); st != succes) return st;
    if (!(drapeaux & (drapeauStrict | drapeauImbrique))) return succes;

    std::vector<Element> elements;
    if (int st = parcourir(s.racine.get(), elements); st != succes) return st;
    if (drapeaux & drapeauStrict)
        if (int st = verifierStrict(s, elements); st != succes) return st;
    if (!(drapeaux & drapeauImbrique)) return succes;

    std::string dernier;  // the last nested bundle found: its content is its own business
    for (const Element& e : elements) {
        if (e.type != Element::Type::dossier || !imbrique(e.chemin)) continue;
        // A folder below the last nested bundle taken is skipped, so a nested bundle's own nested
        // bundles are left to its own validation.
        if (!dernier.empty() && sousDossier(e.chemin, dernier)) continue;
        dernier = e.chemin;
        // Example: when imbrication already equals imbricationMax, one more nested bundle gives
        // limiteDepassee instead of recursing.
        if (imbrication + 1 > imbricationMax) return limiteDepassee;
        Fd racine = ouvrirDessous(s.racine.get(), e.chemin, O_RDONLY | O_DIRECTORY);
        if (!racine) return imbriqueInvalide;
        Scelle sous;
        std::string cheminSous = chemin + "/" + e.chemin;
        // A nested bundle is always loaded with its chain, and any failure to load or validate it
        // is reported as imbriqueInvalide.
        if (chargerPaquet(std::move(racine), true, sous) != succes ||
            validerPaquet(sous, cheminSous, drapeaux, imbrication + 1) != succes)
            return imbriqueInvalide;
    }
    return succes;
}

}  // namespace Signature
