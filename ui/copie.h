#pragma once
// File-system steps of the move into /Applications. Failures are values: the
// window shows one fixed sentence whatever went wrong.

#include <string>

// The whole move of deplacer(), blocking (never on the main thread): copies
// source into a held folder beside cible (see update/possession.h), then
// exchanges the copy with what is at cible (or renames it there) and removes
// what it replaced, so that cible is never a half-made bundle, whenever the
// process is killed, and a failed copy leaves cible as it was. What was at
// cible and cannot be removed goes back in place, and the move fails. The copy and the
// removal are the updater's (platform/arbre.h): no link is followed out of
// either tree. True on success.
bool installerCopie(const std::string& source, const std::string& cible);
