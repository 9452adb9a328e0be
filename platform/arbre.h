#pragma once
// Copying and removing whole folder trees, without ever following a symbolic
// link out of them: bundles moved into place by the window and by the
// updater, the updater's downloads and the image tool's mount points. One
// rule for all of them, so a fix lands once.

#include <string>

// Deeper trees are refused (copy) or left in place (removal).
inline constexpr int profondeurArbreMax = 128;

// Copies the folder `source` to `destination`, which must not exist yet:
// folders, regular files (permission bits without set-id bits, and writable
// by their owner alone) and symbolic links (same target). Returns 0, or the
// errno of the first failure (EOPNOTSUPP for any other kind of file); a
// partial copy is the caller's to remove.
int copierArbre(const std::string& source, const std::string& destination);

// Removes a file, a link (never what it points to) or a whole folder tree,
// read-only folders included. Best effort: whatever can be removed is. True
// when nothing is left at chemin.
bool supprimerArbre(const std::string& chemin);
