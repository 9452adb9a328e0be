#pragma once
// File-system steps of the move into /Applications. Failures are values: the
// window shows one fixed sentence whatever went wrong.

#include <string>

// Removes whatever is at chemin (a bundle, a file or a symbolic link, never
// what a link points to). True when nothing is left there.
bool supprimerElement(const std::string& chemin);

// Copies the bundle tree source to destination, which must not exist:
// directories, regular files with their permission bits, symbolic links as
// links. True when every item was copied.
bool copierPaquet(const std::string& source, const std::string& destination);

// The whole move of deplacer(), blocking (never on the main thread): removes
// what is at cible, copies source into a held folder beside it (see
// update/possession.h) and renames the copy into place, so that cible is
// never a half-made bundle, whenever the process is killed. True on success.
bool installerCopie(const std::string& source, const std::string& cible);
