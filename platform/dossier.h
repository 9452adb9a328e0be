#pragma once
// Folders a program of the user must find in place: a brand-new account has
// none of them, and nothing else on Linux makes them.

#include <sys/types.h>

#include <string>

// Makes chemin and each of its missing parents, every new level with exactly
// mode (whatever the umask) and owned by the calling user; folders that exist
// are left as they are. 0, or the errno of the first level that could not be
// made (ENOTDIR when a level exists but is not a folder).
int creerDossiers(const std::string& chemin, mode_t mode);
