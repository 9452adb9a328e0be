#pragma once
// CodeResources: the sealed list of a signed bundle (every file outside
// Contents/_CodeSignature with its SHA-256, every symbolic link with its
// target, the main executable) or of a signed single file (the payload's size
// and SHA-256). An XML property list, refused unless it has exactly this shape.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/signature/fichiers.h"

namespace Signature {

struct Entree {
    enum class Type { fichier, lien };
    Type type = Type::fichier;
    Empreinte empreinte{};  // fichier
    std::string cible;      // lien: the target exactly as the link holds it
};

struct Ressources {
    enum class Type { paquet, fichier };
    Type type = Type::paquet;
    std::string identifiant;
    // Bundle: the main executable, relative, and every sealed entry by relative path.
    std::string executable;
    std::map<std::string, Entree> entrees;
    // Single file: the signed payload.
    std::uint64_t tailleCharge = 0;
    Empreinte empreinteCharge{};
};

// The XML property list; deterministic for a given value.
std::string serialiser(const Ressources& ressources);

// Parses and checks the shape, the paths and the limits. Status.
int analyserRessources(std::string_view octets, Ressources& ressources);

// A relative path that stays in the bundle: no empty, "." or ".." component,
// no leading "/", not inside Contents/_CodeSignature.
bool cheminScelle(std::string_view chemin);


}  // namespace Signature
