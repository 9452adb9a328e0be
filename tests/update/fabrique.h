#pragma once
// Signed application bundles and update images for the tests, made with the
// real tools: the signing tool and the development PKI of the build, and
// mksquashfs. Each option spoils one thing the updater must notice.

#include <string>
#include <vector>

namespace Fabrique {

struct OptionsPaquet {
    std::string version = "1.3";
    std::string identifiantPlist;      // CFBundleIdentifier; empty: the program's
    std::string identifiantSignature;  // signing identifier; empty: the program's
    std::string feuille = "devid";     // leaf of the development PKI; empty: unsigned
    bool agrafe = true;                // notarization ticket
    bool alterer = false;              // a resource changed after signing
    bool imbriqueNonSigne = false;     // an unsigned application nested inside
};

// What sits at the root of the image under the name "Orvane Agent.app".
enum class Racine { paquet, absente, fichier, lien };

struct OptionsImage {
    OptionsPaquet paquet;
    Racine racine = Racine::paquet;
    std::string feuille = "devid";  // leaf that signs the image; empty: unsigned
    bool agrafe = true;
    bool squashfs = true;  // false: a signed file that holds no file system
};

// Each returns an empty text on success, else what failed (tool output included).
std::string paquet(const std::string& chemin, const OptionsPaquet& options);
std::string image(const std::string& chemin, const OptionsImage& options);

// The publishing script on the build's real bundle.
std::string publier(const std::string& version, const std::string& sortie);

// Runs a program (argv[0] an absolute path) and gives its exit status (128 +
// the signal for one killed; -1 when it could not start or ran past five
// minutes), with everything it printed in `sortie`.
int executer(const std::vector<std::string>& argv, std::string& sortie);

// The first line of a file, or an empty text.
std::string lire(const std::string& chemin);

}  // namespace Fabrique
