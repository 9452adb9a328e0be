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

// Whether chemin is a folder (not a link) of the calling user that nobody
// else may write: a folder another user controls could hand our clients a
// socket of theirs. With fermer, such a folder of the user's that others may
// write is first made private (its group and other bits taken away). 0,
// ENOTDIR (not a folder, or a link), EPERM (another user's), EACCES (others
// may write it and fermer is false), or the errno of the call that failed.
int dossierAMoi(const std::string& chemin, bool fermer);
