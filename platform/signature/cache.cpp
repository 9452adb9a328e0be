/*
 * Keeps a process-wide cache of file hashes keyed by a file's stat identity and the number of
 * bytes hashed. Entries sit in a vector ordered from least to most recently used, under one mutex.
 * hacherExecutable stats the descriptor, turns toutLeFichier into the current size and checks the
 * file before handing it to hacherParIdentite, which answers from the cache or hashes and
 * remembers the result only if a second fstat still gives the same key.
 */
#include "platform/signature/cache.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/signature/constantes.h"
#include "platform/signature/statut.h"

namespace Signature {

namespace {

// The front of entrees is the least recently used entry, the back the most recently used; lookups
// scan it linearly.
struct Cache {
    std::mutex verrou;
    std::vector<std::pair<CleCache, Empreinte>> entrees;  // guarded by verrou; at most cacheMax
};

// A function-local static: built at the first call, with initialization that C++ makes
// thread-safe, then shared by every thread.
Cache& cache() {
    static Cache c;
    return c;
}

}  // namespace

// longueur is part of the key, so hashing the first 4096 bytes and the whole file of the same
// inode give two separate entries.
CleCache cleCache(const struct stat& st, std::uint64_t longueur) {
    return CleCache{st.st_dev,         st.st_ino,          st.st_size,         st.st_mtim.tv_sec,
                    st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, longueur};
}

bool trouverCache(const CleCache& cle, Empreinte& empreinte) {
    Cache& c = cache();
    std::lock_guard garde(c.verrou);
    for (auto it = c.entrees.begin(); it != c.entrees.end(); ++it) {
        if (it->first == cle) {
            empreinte = it->second;
            // rotate moves the hit to the back and keeps the others in order: [A,B,C] with a hit
            // on A becomes [B,C,A].
            std::rotate(it, it + 1, c.entrees.end());  // most recently used at the back
            return true;
        }
    }
    return false;
}

void retenirCache(const CleCache& cle, const Empreinte& empreinte) {
    Cache& c = cache();
    std::lock_guard garde(c.verrou);
    // A key already present has its hash replaced in place, keeping its position in the order.
    for (auto& [k, e] : c.entrees) {
        if (k == cle) {
            e = empreinte;
            return;
        }
    }
    // Least recently used out first: the relay's regular client stays in while
    // stray executables pass through.
    if (c.entrees.size() >= cacheMax) c.entrees.erase(c.entrees.begin());
    c.entrees.emplace_back(cle, empreinte);
}

void viderCacheInterne() {
    Cache& c = cache();
    std::lock_guard garde(c.verrou);
    c.entrees.clear();
}

int hacherExecutable(int fd, std::uint64_t longueur, Empreinte& empreinte) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return processusIllisible;
    // The sentinel becomes the actual size, so the key records how many bytes were really hashed.
    if (longueur == toutLeFichier) longueur = std::uint64_t(st.st_size);
    // Asking for 4096 bytes of a 100-byte file, or hashing a folder, gives executableDifferent.
    if (!S_ISREG(st.st_mode) || std::uint64_t(st.st_size) < longueur) return executableDifferent;
    int s = hacherParIdentite(fd, st, longueur, empreinte);
    // Only a system failure is renamed processusIllisible; every other status of the hash passes
    // through unchanged.
    return s == systeme ? processusIllisible : s;
}

int hacherParIdentite(int fd, const struct stat& st, std::uint64_t longueur, Empreinte& empreinte) {
    const CleCache cle = cleCache(st, longueur);
    if (trouverCache(cle, empreinte)) return succes;
    if (int s = hacher(fd, 0, longueur, empreinte); s != succes) return s;
    // Only remember it if nothing moved while it was read.
    struct stat apres {};
    // When the second fstat fails or the key moved, the hash is still returned but not kept, so
    // the next call hashes again.
    if (::fstat(fd, &apres) == 0 && cleCache(apres, longueur) == cle) retenirCache(cle, empreinte);
    return succes;
}

}  // namespace Signature
