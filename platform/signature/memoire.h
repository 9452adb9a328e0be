#pragma once
// Verifications whose outcome follows from their bytes alone (a CMS signature
// over given data) or from their bytes, the root of this build and the time
// (a chain), remembered so that a client that connects again and again is not
// decoded and verified anew each time. Only successes are kept, under a key
// that digests every input, for a few minutes at most and never past the
// earliest expiry of a certificate involved; anything else is verified afresh.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/signature/cms.h"
#include "platform/signature/fichiers.h"
#include "platform/signature/ressources.h"

namespace Signature::memoire {

using Horloge = std::chrono::system_clock;

inline constexpr auto dureeMax = std::chrono::minutes(5);

struct Verifiee {
    Signataire signataire;
    std::string contenu;
};

std::optional<Verifiee> signature(const Empreinte& cle);
void retenirSignature(const Empreinte& cle, const Verifiee& s);

// CodeResources bytes that parsed, under the digest of those bytes: parsing
// follows from them alone.
std::shared_ptr<const Ressources> ressources(const Empreinte& cle);
void retenirRessources(const Empreinte& cle, std::shared_ptr<const Ressources> r);

// A value read from an Info.plist, under the digest of its bytes and the key
// (`cleInfo`); nothing when that list has no such text.
std::optional<std::optional<std::string>> info(const Empreinte& cle);
void retenirInfo(const Empreinte& cle, const std::optional<std::string>& valeur);
Empreinte cleInfo(const Empreinte& octets, std::string_view cle);

// A chain that verified, until `fin`.
bool chaine(const Empreinte& cle);
void retenirChaine(const Empreinte& cle, Horloge::time_point fin);

void vider();

}  // namespace Signature::memoire
