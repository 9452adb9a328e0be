#pragma once
// File access for signing and validation: bounded reads, SHA-256 of a byte
// range, and opening inside a bundle without following any symbolic link.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fd.h"

namespace Signature {

using Empreinte = std::array<std::uint8_t, 32>;

Empreinte sha256(std::string_view octets);

// SHA-256 of [debut, debut + longueur) of fd, read in bounded blocks. Status.
int hacher(int fd, std::uint64_t debut, std::uint64_t longueur, Empreinte& resultat);

// Exactly longueur bytes at debut. Status.
int lireA(int fd, std::uint64_t debut, std::size_t longueur, std::string& resultat);

// The whole file, refused above max bytes. Status.
int lireTout(int fd, std::size_t max, std::string& resultat);

// Opens relatif beneath the folder racine; any symbolic link on the way, the
// last component included, fails with ELOOP. With suivreLiens, links are
// followed but may not lead out of racine (EXDEV). errno is left set.
Fd ouvrirDessous(int racine, std::string_view relatif, int drapeaux, bool suivreLiens = false);

// Writes the whole text to a new file beside chemin, then renames it over chemin. Status.
int ecrireAtomique(const std::string& chemin, std::string_view contenu, unsigned mode);

}  // namespace Signature
