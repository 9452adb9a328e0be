#pragma once
// Test workshop: throwaway bundles and files in the build folder, signed with
// the build's development PKI through the real library and tool.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/signature/cms.h"

namespace atelier {

// The three requirement texts the program uses.
extern const std::string exigencePair;     // App Store or TestFlight, com.quaderlin.orvane, build >= 142
extern const std::string exigenceEquipe;   // Developer ID, team, notarized
extern const std::string exigenceApp;      // the same and identifier com.quaderlin.orvane.agent

inline constexpr std::string_view idOrvane = "com.quaderlin.orvane";
inline constexpr std::string_view idAgent = "com.quaderlin.orvane.agent";

std::string pki();                      // the build's development PKI
std::string dossierTemporaire();        // a fresh folder, removed at exit of the test program

// Runs a command through /bin/sh; its exit status, output in sortie when given.
int executer(const std::string& commande, std::string* sortie = nullptr);

// A bundle dir/Nom.app: Info.plist (CFBundleExecutable, CFBundleIdentifier,
// CFBundleVersion), the executable (a copy of `executable`, or a small file),
// two resources in a sub-folder and a relative link to one of them.
std::string creerPaquet(const std::string& dossier, const std::string& nom, std::string_view version = "142",
                        const std::string& executable = "");

// A single file of `taille` pseudo-random bytes.
std::string creerFichier(const std::string& dossier, const std::string& nom, std::size_t taille);

// Signs with a leaf of the given PKI folder (its intermediate as chain); asserts success.
void signer(const std::string& chemin, std::string_view feuille, std::string_view identifiant,
            const std::string& dossierPki = pki());
void agrafer(const std::string& chemin, const std::string& dossierPki = pki());

Signature::Identite identite(std::string_view feuille, const std::string& dossierPki = pki());

// Static validation through the public API: 0 or the failure status.
int verifier(const std::string& chemin, std::uint32_t drapeaux, const std::string& exigence);
int verifier(const std::string& chemin, std::uint32_t drapeaux);

std::string lire(const std::string& chemin);
void ecrire(const std::string& chemin, std::string_view contenu);
void inverserOctet(const std::string& chemin, std::uint64_t position);

}  // namespace atelier
