#pragma once
// A job definition as shipped in a bundle, in the launch agents' property-list
// format: Label, BundleProgram / Program / ProgramArguments, RunAtLoad,
// KeepAlive (a boolean, or a dictionary with SuccessfulExit and Crashed) and
// ThrottleInterval. Other keys are ignored.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lanceur {

// Definitions are a few hundred bytes; anything past this is not one.
inline constexpr size_t definitionMax = 1 << 20;
inline constexpr size_t argumentsMax = 1024;
inline constexpr size_t etiquetteMax = 200;
// Spawns of one job are at least this far apart, whatever the definition
// says, so a job that exits at once can never turn into a busy loop.
inline constexpr std::chrono::seconds relanceMin{1};
inline constexpr std::chrono::seconds relanceMax{24 * 3600};
inline constexpr std::chrono::seconds relanceParDefaut{10};

// The folder of a bundle that holds its job definitions.
inline constexpr std::string_view dossierDefinitions = "Contents/Library/LaunchAgents";

// How a job ended, as the restart rules see it.
struct Sortie {
    bool signal = false;  // killed by a signal rather than exited
    int valeur = 0;       // exit status, or the signal number
    bool reussie() const { return !signal && valeur == 0; }
};

struct Definition {
    std::string etiquette;
    std::string programme;               // absolute path handed to exec
    std::vector<std::string> arguments;  // argv, argv[0] included
    bool auChargement = false;           // RunAtLoad, or implied by KeepAlive
    bool maintenirToujours = false;      // KeepAlive = true
    std::optional<bool> siSortieReussie;  // KeepAlive.SuccessfulExit
    std::optional<bool> siPlantage;       // KeepAlive.Crashed
    std::chrono::seconds intervalle = relanceParDefaut;  // ThrottleInterval, clamped

    // Whether a job that ended this way is started again.
    bool relancer(const Sortie& sortie) const;
};

// Parses a definition; the bundle resolves a relative BundleProgram. Nothing
// with a readable reason when it is malformed.
std::optional<Definition> analyserDefinition(std::string_view contenu, std::string_view paquet,
                                             std::string* erreur);

// The path of a definition inside a bundle.
std::string cheminDefinition(std::string_view paquet, std::string_view plist);

// Why a definition could not be used.
enum class Manque { aucun, introuvable, malforme };

// Reads and parses paquet/Contents/Library/LaunchAgents/plist. *manque says
// whether the file is missing (or unreadable) or malformed.
std::optional<Definition> lireDefinition(std::string_view paquet, std::string_view plist, std::string* erreur,
                                         Manque* manque = nullptr);

// A plain file name: no slash, not empty, not "." or "..".
bool nomFichierSimple(std::string_view nom);

}  // namespace Lanceur
