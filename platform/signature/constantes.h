#pragma once
// Fixed names, formats and limits of our code signatures. Every limit is
// checked before the bytes it bounds are read.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Signature {

// Validation flags, with the values callers already pass.
inline constexpr std::uint32_t drapeauToutesArchitectures = 1;  // nothing more to check for ELF
inline constexpr std::uint32_t drapeauImbrique = 8;             // validate nested bundles too
inline constexpr std::uint32_t drapeauStrict = 16;  // no unlisted file, no link leaving the bundle
inline constexpr std::uint32_t drapeauxConnus =
    drapeauToutesArchitectures | drapeauImbrique | drapeauStrict;

// Layout of a signed bundle, relative to the bundle.
inline constexpr std::string_view dossierSignature = "Contents/_CodeSignature";
inline constexpr std::string_view nomRessources = "CodeResources";
inline constexpr std::string_view nomSignature = "CodeSignature";
inline constexpr std::string_view nomTicket = "Ticket";
inline constexpr std::string_view cheminInfo = "Contents/Info.plist";

// Folders that hold nested code of their own when their name ends so.
inline constexpr std::string_view extensionsImbriquees[] = {".app", ".appex", ".framework", ".xpc"};

// Certificate markers. The three distribution markers are critical extensions
// on real leaves, so the chain check accepts them, and only them, unhandled.
inline constexpr std::string_view oidDeveloppeur = "1.2.840.113635.100.6.1.13";
inline constexpr std::string_view oidAppStore = "1.2.840.113635.100.6.1.9";
inline constexpr std::string_view oidTestFlight = "1.2.840.113635.100.6.1.25.1";
inline constexpr std::string_view oidsCritiquesAdmis[] = {oidDeveloppeur, oidAppStore, oidTestFlight};
// Extended key usage that only the notary's certificate carries (a UUID arc,
// ours alone); scripts/pki.sh writes the same value.
inline constexpr std::string_view oidNotaire = "2.25.279043280953543001564785210336561211744";

// Trailer of a signed single file: payload, CodeResources, CodeSignature,
// Ticket, then three little-endian 64-bit lengths and the magic.
inline constexpr std::string_view magieRemorque = "ORVSIG01";
inline constexpr std::size_t taillePied = 3 * 8 + 8;

// Limits.
inline constexpr std::size_t ressourcesMax = 16u << 20;  // CodeResources of a large bundle
// CodeResources signed by a certificate that does not lead to the root: read
// only to name the peer in a log line, and anyone can make such a
// certificate, so a connect cannot make the relay parse megabytes with it.
inline constexpr std::size_t ressourcesHorsChaineMax = 64u << 10;
inline constexpr std::size_t cmsMax = 64u << 10;         // a signature or a ticket with its chain
inline constexpr std::size_t infoMax = 1u << 20;         // Info.plist
inline constexpr std::size_t entreesMax = 100000;        // files recorded for one bundle
inline constexpr std::size_t cheminMax = 1024;           // one recorded relative path
inline constexpr std::size_t lienMax = 1024;             // one recorded link target
inline constexpr int profondeurMax = 64;                 // folder depth inside a bundle
inline constexpr int imbricationMax = 8;                 // nested bundles inside nested bundles
inline constexpr std::size_t blocLecture = 1u << 20;     // hashing reads this much at a time

// Requirement texts.
inline constexpr std::size_t exigenceMax = 4096;
inline constexpr int exigenceProfondeurMax = 32;  // parentheses and "!" nesting
inline constexpr std::size_t exigenceTermesMax = 256;

// Validated running executables remembered by identity.
inline constexpr std::size_t cacheMax = 64;

}  // namespace Signature
