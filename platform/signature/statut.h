#pragma once
// Status codes of the code-signing layer: 0 is success, each failure has its
// own code and a readable reason.

#include <string_view>

namespace Signature {

enum Statut : int {
    succes = 0,
    cheminInvalide = 1,        // the path does not exist or is not a file or folder
    nonSigne = 2,              // no signature at all
    formatInvalide = 3,        // malformed CodeResources, trailer or signature blob
    signatureInvalide = 4,     // the signature does not cover these CodeResources
    chaineHorsAncre = 5,       // the certificate chain does not lead to the root
    usageCertificat = 6,       // the certificate is not one for code signing (or notarizing)
    ressourceModifiee = 7,     // a file's hash differs from the recorded one
    ressourceManquante = 8,    // a recorded file is missing
    ressourceAjoutee = 9,      // a file is not recorded (strict)
    lienHorsPaquet = 10,       // a symbolic link leads out of the bundle (strict)
    ressourceType = 11,        // a file became a link, a link a file, or an unsupported type
    imbriqueInvalide = 12,     // a nested bundle is not validly signed
    exigenceSyntaxe = 13,      // the requirement text does not compile
    exigenceNonSatisfaite = 14,
    processusDisparu = 15,     // the process behind the token is gone
    processusIllisible = 16,   // its executable could not be read
    executableDifferent = 17,  // the running executable is not the signed main executable
    drapeauxInvalides = 18,
    systeme = 19,              // an I/O or library failure
    limiteDepassee = 20,       // a size, count or depth above its limit
    argumentInvalide = 21,     // an empty handle
    // The running code (see verifier): what the process has mapped, and who holds it.
    codeEtranger = 22,         // executable code from a file neither sealed in the bundle nor the system's
    codeSupprime = 23,         // executable code from a deleted file (a memfd among them)
    memoireAnonyme = 24,       // anonymous executable memory
    pagesModifiees = 25,       // executable pages that differ from their file
    processusTrace = 26,       // a thread of the process is traced
};

// True for the running-code statuses, 22 to 26.
constexpr bool codeEnCours(int statut) noexcept { return statut >= codeEtranger && statut <= processusTrace; }

// A short readable reason for a status, in English, for tools and logs.
std::string_view raison(int statut) noexcept;

}  // namespace Signature
