#pragma once
// A signature as read from disk: CodeResources whose CMS signature verified,
// the signer, and the ticket. Shared by validation, the running-code check and
// the signing information.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/fd.h"
#include "platform/signature/cms.h"
#include "platform/signature/exigence.h"
#include "platform/signature/ressources.h"

namespace Signature {

namespace detail {

struct Lecture;

struct Statique {
    std::string chemin;  // absolute, no trailing "/"
    bool paquet = false; // a bundle folder, else a single file with a trailer
    // Set for the bundle of a running code: shared with that code's handle.
    std::shared_ptr<Lecture> lecture;
};

struct Invite {
    pid_t pid = -1;
    Fd pidfd;                // a copy of the token's, to ask again whether it lives
    Fd executable;           // the file the process runs, opened through /proc/<pid>/exe
    dev_t dev = 0;           // its identity, which an open file keeps
    ino_t ino = 0;
    std::string chemin;      // where it was when opened, " (deleted)" taken off
    std::shared_ptr<Lecture> lecture;
};

}  // namespace detail

struct Scelle {
    std::string octetsRessources;
    Ressources ressources;
    Signataire signataire;
    std::string ticket;
    Fd racine;  // bundle folder, kept open for the entries; none for a single file
};

namespace detail {

// The bundle signature of one running code, read and verified at its first
// use and then kept for that code's handles: its signing information and its
// validity are judged on the same bytes, read once. A new handle reads anew.
struct Lecture {
    std::once_flag fait;
    int statut = succes;        // reading, and the CMS signature over CodeResources
    int statutChaine = succes;  // the chain to the root, when the reading succeeded
    Scelle scelle;
};

}  // namespace detail

// Reads the pieces of a bundle (racine: its open folder) or of a single file
// (fd: its open file), verifies the CMS signature over CodeResources, then
// parses it; with chaine, also verifies the chain to the root. Status.
int chargerPaquet(Fd racine, bool chaine, Scelle& scelle);
int chargerFichier(int fd, bool chaine, Scelle& scelle);

// Opens a bundle folder for reading. Status.
int ouvrirPaquet(const std::string& chemin, Fd& racine);

// The sealed Info.plist of a bundle: read once, its hash checked against
// CodeResources; nothing when absent, unsealed or altered.
std::optional<std::string> infoScellee(const Scelle& scelle);

// Requirement subject over a loaded signature; the chain is known good.
class SujetScelle final : public Sujet {
public:
    explicit SujetScelle(const Scelle& scelle) : scelle_(scelle) {}
    std::optional<std::string> identifiant() const override { return scelle_.ressources.identifiant; }
    bool ancre() const override { return true; }
    bool extensionFeuille(const ASN1_OBJECT* oid) const override;
    std::optional<std::string> uniteFeuille() const override;
    std::optional<std::string> info(std::string_view cle) const override;
    bool notarise() const override;

private:
    const Scelle& scelle_;
    mutable std::optional<bool> infoIntacte_;
    mutable std::optional<std::optional<std::string>> info_;
};

// Hashes every sealed entry of a loaded bundle; with the flags, the strict and
// nested checks. Status.
int validerPaquet(const Scelle& scelle, const std::string& chemin, std::uint32_t drapeaux, int imbrication);

}  // namespace Signature
