#pragma once
// Making signatures: sealing a bundle or a single file, and stapling the
// notary's ticket. Used by the signing tool and by tests.

#include <string>
#include <string_view>

#include "platform/signature/cms.h"

namespace Signature {

// Seals every file of the bundle outside Contents/_CodeSignature (links by
// their target), with the main executable named by Info.plist's
// CFBundleExecutable, and writes CodeResources and CodeSignature; an old
// Ticket no longer matches and is removed. Status; erreur says more.
int signerPaquet(const std::string& paquet, const Identite& identite, std::string_view identifiant,
                 std::string& erreur);

// Appends (or replaces) the trailer of a single file. Status.
int signerFichier(const std::string& fichier, const Identite& identite, std::string_view identifiant,
                  std::string& erreur);

// A bundle folder or a single file, whichever the path is.
int signerChemin(const std::string& chemin, const Identite& identite, std::string_view identifiant,
                 std::string& erreur);

// Adds the notary's ticket over the hash of the signed CodeResources. Status.
int agrafer(const std::string& chemin, const Identite& notaire, std::string& erreur);

}  // namespace Signature
