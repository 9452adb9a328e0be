#pragma once
// File-system steps of the move into /Applications. Failures are values: the
// window shows one fixed sentence whatever went wrong.

#include <string>

// The whole move of deplacer(), blocking (never on the main thread): removes
// what is at cible, copies source into a held folder beside it (see
// update/possession.h) and renames the copy into place, so that cible is
// never a half-made bundle, whenever the process is killed. The copy and the
// removal are the updater's (platform/arbre.h): no link is followed out of
// either tree. True on success.
bool installerCopie(const std::string& source, const std::string& cible);
