/*
 * Gives each status a short English reason for tools and logs. There is one case for each of the
 * 27 enumerators, 0 to 26. Every string is a literal, so the returned view stays valid for the
 * whole life of the program.
 */
#include "platform/signature/statut.h"

namespace Signature {

std::string_view raison(int statut) noexcept {
    switch (statut) {
        case succes: return "valid";
        case cheminInvalide: return "path is missing or not a file or folder";
        case nonSigne: return "code object is not signed";
        case formatInvalide: return "signature data is malformed";
        case signatureInvalide: return "signature does not match its resources";
        case chaineHorsAncre: return "certificate chain does not lead to the trusted root";
        case usageCertificat: return "certificate is not valid for this use";
        case ressourceModifiee: return "a sealed file was modified";
        case ressourceManquante: return "a sealed file is missing";
        case ressourceAjoutee: return "a file was added to the sealed bundle";
        case lienHorsPaquet: return "a symbolic link leads out of the bundle";
        case ressourceType: return "a sealed file changed type or is unsupported";
        case imbriqueInvalide: return "nested code is not validly signed";
        case exigenceSyntaxe: return "requirement text does not compile";
        case exigenceNonSatisfaite: return "code does not satisfy the requirement";
        case processusDisparu: return "process is gone";
        case processusIllisible: return "process executable cannot be read";
        case executableDifferent: return "running executable is not the signed main executable";
        case drapeauxInvalides: return "invalid validation flags";
        case systeme: return "system or library failure";
        case limiteDepassee: return "a size or count exceeds its limit";
        case argumentInvalide: return "invalid argument";
        case codeEtranger: return "code is loaded from a file outside the signature and the system";
        case codeSupprime: return "code is loaded from a deleted file";
        case memoireAnonyme: return "process has anonymous executable memory";
        case pagesModifiees: return "executable pages of the process differ from their file";
        case processusTrace: return "process is being traced";
    }
    // Reached by any int outside the enumeration, such as a negative value or 27. The caller then
    // gets a readable string rather than an empty view.
    return "unknown status";
}

}  // namespace Signature
