#pragma once
// Code signatures on Linux: what a running process or a file on disk was
// signed as, and whether it still is. Every answer comes from hashing the
// files and verifying the signature's certificate chain to the build's root;
// nothing is believed because a file says so.
//
// Each operation returns a status, 0 for success (see statut.h), and never
// throws. Handles are cheap values; all operations may be called from many
// threads at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/jeton.h"
#include "platform/signature/constantes.h"
#include "platform/signature/statut.h"

namespace Signature {

namespace detail {
struct Statique;
struct Invite;
struct Programme;
}  // namespace detail

// Code on disk: a bundle folder or a single file carrying a trailer.
class CodeStatique {
public:
    bool valide() const noexcept { return etat_ != nullptr; }
    const std::shared_ptr<const detail::Statique>& etat() const noexcept { return etat_; }
    explicit CodeStatique(std::shared_ptr<const detail::Statique> e = nullptr) : etat_(std::move(e)) {}

private:
    std::shared_ptr<const detail::Statique> etat_;
};

// A running process, pinned: the executable it runs is held open, and its
// pidfd tells whether the process is still the one that connected.
class CodeInvite {
public:
    bool valide() const noexcept { return etat_ != nullptr; }
    const std::shared_ptr<const detail::Invite>& etat() const noexcept { return etat_; }
    explicit CodeInvite(std::shared_ptr<const detail::Invite> e = nullptr) : etat_(std::move(e)) {}

private:
    std::shared_ptr<const detail::Invite> etat_;
};

// A compiled requirement.
class Exigence {
public:
    bool valide() const noexcept { return etat_ != nullptr; }
    const std::shared_ptr<const detail::Programme>& etat() const noexcept { return etat_; }
    explicit Exigence(std::shared_ptr<const detail::Programme> e = nullptr) : etat_(std::move(e)) {}

private:
    std::shared_ptr<const detail::Programme> etat_;
};

struct Informations {
    std::optional<std::string> identifiant;  // the signing identifier
    std::optional<std::string> equipe;       // the leaf certificate's subject OU, when it chains to the root
    std::optional<std::string> executable;   // absolute path of the main executable (bundles only)
};

// Code for a bundle folder or a single file. Fails only when the path is
// unusable; an unsigned path gives a handle whose validation fails.
int codeStatique(std::string_view chemin, CodeStatique& code);

// The exact process behind a peer token. Fails when the process is gone or
// its executable cannot be opened.
int codeInvite(const Jeton& jeton, CodeInvite& code);

// The on-disk code of a running process: the bundle of its executable, or
// the executable itself outside a bundle.
int codeStatiqueDe(const CodeInvite& invite, CodeStatique& code);

// Identifier and main executable, from a CodeResources whose signature
// verifies under the certificate it carries, so that even code outside every
// requirement can be named; the team only when that certificate chains to the
// root. The files are not checked here: that is what validation is for.
int informations(const CodeStatique& code, Informations& infos);

// The bundle folder (or the single file), without a trailing "/".
int cheminPaquet(const CodeStatique& code, std::string& chemin);

// The device and inode of the file a process runs, as it was opened when the
// handle was made: the file itself, whatever its path names elsewhere (in
// another mount namespace, say). Nothing for an empty handle.
struct IdentiteFichier {
    dev_t dev = 0;
    ino_t ino = 0;
};
std::optional<IdentiteFichier> fichierExecute(const CodeInvite& code);

// Compiles a requirement text; anything outside the language fails.
int exigence(std::string_view texte, Exigence& resultat);

// The running executable of that exact process (hashed through the file it
// runs, not the path) matches the signed main executable, the signature
// chains to the root, and the requirement holds; then the running code
// itself: no traced thread, and every executable mapping is the main
// executable, a sealed file of its bundle or a file of the system that only
// root may change, with no page differing from its file, and no anonymous
// executable memory besides the kernel's (codeEnCours statuses).
int verifier(const CodeInvite& invite, const Exigence& exigence);

// The same; on a running-code failure, fautif names the mapping or thread at
// fault (a path: private).
int verifier(const CodeInvite& invite, const Exigence& exigence, std::string& fautif);

// Full static validation: every recorded file hashed, the chain to the root,
// then the requirement. flags: drapeauStrict, drapeauImbrique,
// drapeauToutesArchitectures; other bits are refused.
int verifierStatique(const CodeStatique& code, std::uint32_t drapeaux, const Exigence& exigence);

// The same validation without a requirement.
int verifierStatique(const CodeStatique& code, std::uint32_t drapeaux);

// Forgets every remembered running executable (benchmarks, tests).
void viderCache();

}  // namespace Signature
