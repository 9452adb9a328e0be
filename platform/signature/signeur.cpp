/*
 * Makes signatures and staples the notary's ticket, for a bundle folder or a single file. For a
 * bundle, signerPaquet opens the folder once, takes the main executable's name from Info.plist,
 * walks the tree with parcourir, and has sceller record each file by its hash and each link by its
 * target. It then serializes the record, signs it, and has ecrirePieces write CodeResources and
 * CodeSignature. For a single file, signerFichier hashes the payload in front of any old trailer
 * and ecrireRemorque rewrites the trailer in place. agrafer signs the SHA-256 of the already
 * signed resources with the notary's identity.
 */
#include "platform/paquet.h"
#include "platform/signature/signeur.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/signature/arbre.h"
#include "platform/signature/constantes.h"
#include "platform/signature/remorque.h"
#include "platform/signature/ressources.h"
#include "platform/signature/statut.h"

namespace Signature {

namespace {

// Modes of what is written: 0644 lets the owner write the pieces and everyone read them; 0755 is
// used only when the signature folder has to be created.
constexpr unsigned modePiece = 0644;
constexpr unsigned modeDossier = 0755;
// identifiantValide accepts identifiers from 1 to 255 bytes, with no NUL byte.
constexpr std::size_t identifiantMax = 255;

// True for the signature folder itself and anything inside it, and false for a sibling that only
// shares its prefix. With Contents/_CodeSignature, "Contents/_CodeSignature/CodeResources" matches
// but "Contents/_CodeSignatureX" does not, because the byte after the prefix must be '/'.
bool sousSignature(std::string_view chemin) {
    return chemin == dossierSignature ||
           (chemin.starts_with(dossierSignature) && chemin.size() > dossierSignature.size() &&
            chemin[dossierSignature.size()] == '/');
}

// Adds one entry to r.entrees per element, keyed by its relative path, and stops at the first
// failure. The signature folder is skipped so the pieces about to be written are never sealed into
// themselves. Folders are skipped too, since only their contents are recorded, and any type other
// than file, folder or link fails with ressourceType.
int sceller(int racine, const std::vector<Element>& elements, Ressources& r, std::string& erreur) {
    for (const Element& e : elements) {
        if (sousSignature(e.chemin) || e.type == Element::Type::dossier) continue;
        if (e.type == Element::Type::autre) {
            erreur = "unsupported file type: " + e.chemin;
            return ressourceType;
        }
        Entree entree;
        if (e.type == Element::Type::fichier) {
            // The size hashed is taken from the opened descriptor, not from the walk, so it
            // matches the file that is actually read.
            Fd fd = ouvrirDessous(racine, e.chemin, O_RDONLY | O_NONBLOCK);
            struct stat st {};
            if (!fd || ::fstat(fd.get(), &st) != 0) {
                erreur = "cannot read " + e.chemin;
                return systeme;
            }
            if (int s = hacher(fd.get(), 0, std::uint64_t(st.st_size), entree.empreinte); s != succes) {
                erreur = "cannot hash " + e.chemin;
                return s;
            }
        } else {
            entree.type = Entree::Type::lien;
            // One byte more than lienMax, so that a truncated target fills the whole buffer and
            // shows up as n > lienMax, which returns limiteDepassee. A failed or empty read
            // returns systeme instead.
            char cible[lienMax + 1];
            std::string_view dossier = dossierDe(e.chemin);
            // A link at the top level has no parent path, so a duplicate of the bundle's
            // descriptor stands in as the folder that readlinkat resolves against.
            Fd parent = dossier.empty() ? Fd(::fcntl(racine, F_DUPFD_CLOEXEC, 0))
                                        : ouvrirDessous(racine, dossier, O_PATH | O_DIRECTORY);
            ssize_t n = parent ? ::readlinkat(parent.get(), std::string(nomDe(e.chemin)).c_str(), cible, sizeof cible)
                               : -1;
            if (n <= 0 || std::size_t(n) > lienMax) {
                erreur = "cannot read link " + e.chemin;
                return n > 0 ? limiteDepassee : systeme;
            }
            entree.cible.assign(cible, std::size_t(n));
        }
        r.entrees.emplace(e.chemin, std::move(entree));
    }
    return succes;
}

// mkdir may find the folder already there (EEXIST). The lstat that follows does not follow links,
// so a link posing as the signature folder is refused with ressourceType. The old Ticket is
// removed before the new pieces are written: it was made over the hash of the old CodeResources.
int ecrirePieces(const std::string& paquet, std::string_view ressources, std::string_view signature,
                 std::string& erreur) {
    std::string dossier = paquet + "/" + std::string(dossierSignature);
    if (::mkdir(dossier.c_str(), modeDossier) != 0 && errno != EEXIST) {
        erreur = "cannot create " + dossier;
        return systeme;
    }
    struct stat st {};
    if (::lstat(dossier.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        erreur = dossier + " is not a folder";
        return ressourceType;
    }
    std::string ticket = dossier + "/" + std::string(nomTicket);
    if (::unlink(ticket.c_str()) != 0 && errno != ENOENT) {
        erreur = "cannot remove the old ticket";
        return systeme;
    }
    if (ecrireAtomique(dossier + "/" + std::string(nomRessources), ressources, modePiece) != succes ||
        ecrireAtomique(dossier + "/" + std::string(nomSignature), signature, modePiece) != succes) {
        erreur = "cannot write into " + dossier;
        return systeme;
    }
    return succes;
}

// Truncating to the payload size drops any old trailer, and the new trailer is written from that
// offset. pwrite is retried after EINTR and continued after short writes. A write of zero bytes
// counts as a failure, so the loop cannot spin. An fsync failure returns systeme but leaves erreur
// untouched.
int ecrireRemorque(int fd, const Remorque& r, std::string& erreur) {
    std::string octets = composerRemorque(r);
    if (::ftruncate(fd, off_t(r.tailleCharge)) != 0) {
        erreur = "cannot truncate the file";
        return systeme;
    }
    std::size_t ecrit = 0;
    while (ecrit < octets.size()) {
        ssize_t n = ::pwrite(fd, octets.data() + ecrit, octets.size() - ecrit, off_t(r.tailleCharge + ecrit));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            erreur = "cannot write the trailer";
            return systeme;
        }
        ecrit += std::size_t(n);
    }
    return ::fsync(fd) == 0 ? succes : systeme;
}

bool identifiantValide(std::string_view id) {
    return !id.empty() && id.size() <= identifiantMax && id.find('\0') == std::string_view::npos;
}

}  // namespace

// Every read goes through the descriptor of the bundle folder opened here, so all paths resolve
// under that same folder.
int signerPaquet(const std::string& paquet, const Identite& identite, std::string_view identifiant,
                 std::string& erreur) {
    if (!identifiantValide(identifiant)) {
        erreur = "invalid identifier";
        return argumentInvalide;
    }
    Fd racine(::open(paquet.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!racine) {
        erreur = "cannot open the bundle " + paquet;
        return cheminInvalide;
    }
    Fd info = ouvrirDessous(racine.get(), cheminInfo, O_RDONLY | O_NONBLOCK);
    std::string octetsInfo;
    if (!info || lireTout(info.get(), infoMax, octetsInfo) != succes) {
        erreur = "cannot read " + std::string(cheminInfo);
        return cheminInvalide;
    }
    auto nomExecutable = Paquet::plistChaine(octetsInfo, "CFBundleExecutable");
    // A name containing '/' is refused, so "Contents/MacOS/" plus the name always names a direct
    // child of that folder.
    if (!nomExecutable || nomExecutable->empty() || nomExecutable->find('/') != std::string::npos) {
        erreur = "Info.plist names no valid CFBundleExecutable";
        return formatInvalide;
    }

    Ressources r;
    r.type = Ressources::Type::paquet;
    r.identifiant = std::string(identifiant);
    r.executable = "Contents/MacOS/" + *nomExecutable;
    std::vector<Element> elements;
    if (int s = parcourir(racine.get(), elements); s != succes) {
        erreur = "cannot walk the bundle";
        return s;
    }
    if (int s = sceller(racine.get(), elements, r, erreur); s != succes) return s;
    // Checked after sealing: the main executable must have been recorded as a regular file. A link
    // or an absent entry gives ressourceManquante.
    auto principal = r.entrees.find(r.executable);
    if (principal == r.entrees.end() || principal->second.type != Entree::Type::fichier) {
        erreur = "the main executable " + r.executable + " is not a file of the bundle";
        return ressourceManquante;
    }
    std::string ressources = serialiser(r);
    std::string signature;
    if (int s = signer(ressources, true, identite, signature); s != succes) {
        erreur = "CMS signing failed";
        return s;
    }
    return ecrirePieces(paquet, ressources, signature, erreur);
}

int signerFichier(const std::string& fichier, const Identite& identite, std::string_view identifiant,
                  std::string& erreur) {
    if (!identifiantValide(identifiant)) {
        erreur = "invalid identifier";
        return argumentInvalide;
    }
    // Opened read-write, because the trailer is rewritten in this same file.
    Fd fd(::open(fichier.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        erreur = "cannot open the file " + fichier;
        return cheminInvalide;
    }
    // Signing again replaces the old trailer rather than sealing it into the payload.
    Remorque ancienne;
    int s = lireRemorque(fd.get(), ancienne);
    if (s != succes && s != nonSigne) {
        erreur = "the file has a damaged trailer";
        return s;
    }
    Ressources r;
    r.type = Ressources::Type::fichier;
    r.identifiant = std::string(identifiant);
    // With an existing trailer, the payload is only what precedes it. For example, if a 1000-byte
    // file was signed before, tailleCharge is 1000, and only those 1000 bytes are hashed again.
    // Without a trailer (nonSigne), the whole file is the payload.
    r.tailleCharge = s == succes ? ancienne.tailleCharge : std::uint64_t(st.st_size);
    if (int h = hacher(fd.get(), 0, r.tailleCharge, r.empreinteCharge); h != succes) {
        erreur = "cannot hash the file";
        return h;
    }
    Remorque nouvelle;
    nouvelle.tailleCharge = r.tailleCharge;
    nouvelle.ressources = serialiser(r);
    if (int g = signer(nouvelle.ressources, true, identite, nouvelle.signature); g != succes) {
        erreur = "CMS signing failed";
        return g;
    }
    return ecrireRemorque(fd.get(), nouvelle, erreur);
}

int signerChemin(const std::string& chemin, const Identite& identite, std::string_view identifiant,
                 std::string& erreur) {
    struct stat st {};
    if (::stat(chemin.c_str(), &st) != 0) {
        erreur = "no such file or folder: " + chemin;
        return cheminInvalide;
    }
    // stat follows links, so a link to a folder is signed as a bundle. Every other type goes to
    // signerFichier, which accepts only a regular file.
    return S_ISDIR(st.st_mode) ? signerPaquet(chemin, identite, identifiant, erreur)
                               : signerFichier(chemin, identite, identifiant, erreur);
}

// The existing signature is not verified here; the ticket only covers the hash of the resources as
// they stand. The CodeResources of a bundle is opened with O_NOFOLLOW, so a link in its place
// reads as unsigned.
int agrafer(const std::string& chemin, const Identite& notaire, std::string& erreur) {
    struct stat st {};
    if (::stat(chemin.c_str(), &st) != 0) {
        erreur = "no such file or folder: " + chemin;
        return cheminInvalide;
    }
    if (S_ISDIR(st.st_mode)) {
        std::string dossier = chemin + "/" + std::string(dossierSignature) + "/";
        Fd fd(::open((dossier + std::string(nomRessources)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        std::string ressources;
        if (!fd || lireTout(fd.get(), ressourcesMax, ressources) != succes) {
            erreur = "the bundle is not signed";
            return nonSigne;
        }
        Empreinte e = sha256(ressources);
        std::string ticket;
        if (int s = signer(std::string_view(reinterpret_cast<const char*>(e.data()), e.size()), false, notaire,
                           ticket);
            s != succes) {
            erreur = "CMS signing failed";
            return s;
        }
        if (ecrireAtomique(dossier + std::string(nomTicket), ticket, modePiece) != succes) {
            erreur = "cannot write the ticket";
            return systeme;
        }
        return succes;
    }
    Fd fd(::open(chemin.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    Remorque r;
    if (!fd || lireRemorque(fd.get(), r) != succes) {
        erreur = "the file is not signed";
        return nonSigne;
    }
    // For a single file, the trailer is rewritten with the same payload size, resources and
    // signature, and only the ticket changes.
    Empreinte e = sha256(r.ressources);
    if (int s = signer(std::string_view(reinterpret_cast<const char*>(e.data()), e.size()), false, notaire, r.ticket);
        s != succes) {
        erreur = "CMS signing failed";
        return s;
    }
    return ecrireRemorque(fd.get(), r, erreur);
}

}  // namespace Signature
