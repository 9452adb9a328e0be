/*
 * Turns a bundle's property-list job definition into a checked Definition. Each supported key is
 * type-checked, and any mistake stops parsing with a reason. The program path is chosen by
 * precedence, RunAtLoad can be implied by KeepAlive, and the restart interval is clamped.
 * lireDefinition confines the file name to the bundle's definitions folder and reports missing
 * versus malformed files through Manque. relancer applies the parsed KeepAlive rules to each exit.
 */
#include "platform/lanceur/definition.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "platform/lanceur/fichier.h"
#include "platform/plist.h"

namespace Lanceur {

namespace {

// Labels name log files and travel in listings: a short allow-list.
bool etiquetteValide(std::string_view e) {
    // For example "job.agent-1" passes, while ".job" or "job agent" fail.
    if (e.empty() || e.size() > etiquetteMax || e.front() == '.') return false;
    return std::all_of(e.begin(), e.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

// A relative path that stays inside the bundle.
bool cheminInterne(std::string_view p) {
    if (p.empty() || p.front() == '/') return false;
    // Checks whole path components, so "a/../b" is refused even though it stays inside, while
    // "a..b" and "./x" pass.
    for (const auto& composant : std::filesystem::path(p))
        if (composant == "..") return false;
    return true;
}

}  // namespace

// Any single matching rule restarts the job. With SuccessfulExit false, exit 0 gives reussie()
// true ≠ false, so no restart; exit 1 restarts. With Crashed true, only a signal death restarts.
bool Definition::relancer(const Sortie& sortie) const {
    if (maintenirToujours) return true;
    if (siSortieReussie && *siSortieReussie == sortie.reussie()) return true;
    if (siPlantage && *siPlantage == sortie.signal) return true;
    return false;
}

bool nomFichierSimple(std::string_view nom) {
    // Besides slashes, an embedded NUL is refused because it would cut the path short at the
    // system call.
    return !nom.empty() && nom != "." && nom != ".." && nom.find('/') == std::string_view::npos &&
           nom.find('\0') == std::string_view::npos;
}

std::string cheminDefinition(std::string_view paquet, std::string_view plist) {
    return std::string(paquet) + "/" + std::string(dossierDefinitions) + "/" + std::string(plist);
}

std::optional<Definition> analyserDefinition(std::string_view contenu, std::string_view paquet, std::string* erreur) {
    auto refus = [&](std::string raison) -> std::optional<Definition> {
        if (erreur) *erreur = std::move(raison);
        return std::nullopt;
    };
    // Size is checked before parsing, so oversized input is never handed to the parser.
    if (contenu.size() > definitionMax) return refus("larger than " + std::to_string(definitionMax) + " bytes");
    Proprietes::Plist racine = Proprietes::analyser(contenu);
    if (!racine || plist_get_node_type(racine.get()) != PLIST_DICT)
        return refus("not a property list dictionary");
    plist_t dict = racine.get();
    Definition d;

    auto etiquette = Proprietes::texte(plist_dict_get_item(dict, "Label"));
    if (!etiquette || etiquette->empty()) return refus("Label is missing or not a text");
    if (!etiquetteValide(*etiquette))
        return refus("Label \"" + *etiquette + "\" may hold only letters, digits, '.', '-' and '_', not first '.'");
    d.etiquette = *etiquette;

    // Optional; any non-text item rejects the whole array rather than being skipped.
    if (plist_t args = plist_dict_get_item(dict, "ProgramArguments")) {
        if (plist_get_node_type(args) != PLIST_ARRAY) return refus("ProgramArguments must be an array of texts");
        uint32_t n = plist_array_get_size(args);
        if (n > argumentsMax) return refus("ProgramArguments has more than " + std::to_string(argumentsMax) + " items");
        for (uint32_t i = 0; i < n; ++i) {
            auto a = Proprietes::texte(plist_array_get_item(args, i));
            if (!a) return refus("ProgramArguments must be an array of texts");
            d.arguments.push_back(*a);
        }
    }

    plist_t bundleProgram = plist_dict_get_item(dict, "BundleProgram");
    plist_t program = plist_dict_get_item(dict, "Program");
    // Precedence BundleProgram, then Program, then the first argument. Only BundleProgram is
    // joined to the bundle path; the other two must already be absolute.
    if (bundleProgram) {
        auto p = Proprietes::texte(bundleProgram);
        if (!p || !cheminInterne(*p)) return refus("BundleProgram must be a relative path inside the bundle");
        d.programme = std::string(paquet) + "/" + *p;
    } else if (program) {
        auto p = Proprietes::texte(program);
        if (!p || p->empty() || p->front() != '/') return refus("Program must be an absolute path");
        d.programme = *p;
    } else if (!d.arguments.empty()) {
        if (d.arguments[0].empty() || d.arguments[0].front() != '/')
            return refus("without BundleProgram or Program, the first of ProgramArguments must be an absolute path");
        d.programme = d.arguments[0];
    } else {
        return refus("no BundleProgram, Program or ProgramArguments");
    }
    // With no ProgramArguments, argv is just the program path.
    if (d.arguments.empty()) d.arguments.push_back(d.programme);

    if (plist_t r = plist_dict_get_item(dict, "RunAtLoad")) {
        auto b = Proprietes::booleen(r);
        if (!b) return refus("RunAtLoad must be a boolean");
        d.auChargement = *b;
    }

    if (plist_t k = plist_dict_get_item(dict, "KeepAlive")) {
        if (auto b = Proprietes::booleen(k)) {
            d.maintenirToujours = *b;
            // KeepAlive true also starts the job at load; KeepAlive false leaves RunAtLoad as
            // given. Crashed alone does not imply a first start.
            if (*b) d.auChargement = true;
        } else if (plist_get_node_type(k) == PLIST_DICT) {
            if (plist_t s = plist_dict_get_item(k, "SuccessfulExit")) {
                auto v = Proprietes::booleen(s);
                if (!v) return refus("KeepAlive.SuccessfulExit must be a boolean");
                d.siSortieReussie = *v;
                // The job has to run once before its exit can be judged.
                d.auChargement = true;
            }
            if (plist_t c = plist_dict_get_item(k, "Crashed")) {
                auto v = Proprietes::booleen(c);
                if (!v) return refus("KeepAlive.Crashed must be a boolean");
                d.siPlantage = *v;
            }
        } else {
            return refus("KeepAlive must be a boolean or a dictionary");
        }
    }

    if (plist_t t = plist_dict_get_item(dict, "ThrottleInterval")) {
        if (plist_get_node_type(t) != PLIST_UINT) return refus("ThrottleInterval must be an integer");
        uint64_t v = 0;
        plist_get_uint_val(t, &v);
        // Negative integers come back in two's complement.
        if (v > uint64_t(INT64_MAX)) return refus("ThrottleInterval must not be negative");
        d.intervalle = std::chrono::seconds(int64_t(std::min<uint64_t>(v, uint64_t(relanceMax.count()))));
    }
    // Also applies when the key is absent; 0 becomes 1 second, so a job can never respawn back to
    // back.
    d.intervalle = std::clamp(d.intervalle, std::chrono::seconds(relanceMin), std::chrono::seconds(relanceMax));
    return d;
}

std::optional<Definition> lireDefinition(std::string_view paquet, std::string_view plist, std::string* erreur,
                                         Manque* manque) {
    auto dire = [&](Manque m, std::string raison) -> std::optional<Definition> {
        if (manque) *manque = m;
        if (erreur) *erreur = std::move(raison);
        return std::nullopt;
    };
    // A name with a slash or "." or ".." could leave the definitions folder, so it is reported as
    // not found.
    if (!nomFichierSimple(plist)) return dire(Manque::introuvable, "\"" + std::string(plist) + "\" is not a file name");
    const std::string chemin = cheminDefinition(paquet, plist);
    std::string raison;
    int systeme = 0;
    auto contenu = lireFichier(chemin, definitionMax, &raison, &systeme);
    if (!contenu) {
        // A system error number means the file could not be opened or read; a failure without one
        // is about its content, hence malformed.
        if (systeme != 0) return dire(Manque::introuvable, "no job definition: " + raison);
        return dire(Manque::malforme, "malformed job definition " + raison);
    }
    auto d = analyserDefinition(*contenu, paquet, &raison);
    if (!d) return dire(Manque::malforme, "malformed job definition " + chemin + ": " + raison);
    // Set only on success, so every return path leaves *manque set.
    if (manque) *manque = Manque::aucun;
    return d;
}

}  // namespace Lanceur
