#pragma once
// Hashes of running executables already computed, keyed by the file's
// identity. A running executable cannot be written (ETXTBSY), and any change
// to a file moves its ctime, which nobody can set back: a hit is the same bytes.

#include <sys/stat.h>

#include <cstdint>

#include "platform/signature/fichiers.h"

namespace Signature {

struct CleCache {
    dev_t dev;
    ino_t ino;
    off_t taille;
    std::int64_t mtime, mtimeNs, ctime, ctimeNs;
    std::uint64_t longueur;  // how many leading bytes were hashed
    bool operator==(const CleCache&) const = default;
};

CleCache cleCache(const struct stat& st, std::uint64_t longueur);
bool trouverCache(const CleCache& cle, Empreinte& empreinte);
void retenirCache(const CleCache& cle, const Empreinte& empreinte);
void viderCacheInterne();

// The hash of the first `longueur` bytes of a file open for reading, whose
// stat is st: from the cache when its identity is remembered, else hashed and
// remembered if nothing moved meanwhile. Status of the hash.
int hacherParIdentite(int fd, const struct stat& st, std::uint64_t longueur, Empreinte& empreinte);

// The hash of the first `longueur` bytes of a file open for reading (all of
// them for toutLeFichier), taken from the cache when the file's identity is
// remembered. Status (executableDifferent when the file is shorter or not a
// regular file).
inline constexpr std::uint64_t toutLeFichier = ~std::uint64_t(0);
int hacherExecutable(int fd, std::uint64_t longueur, Empreinte& empreinte);

}  // namespace Signature
