#pragma once
// The running half of a process's validity: what code the process has mapped
// and whether another process holds it. Read from /proc/<pid>/ while the
// caller keeps the process pinned by its pidfd; the caller asks whether it
// still lives afterwards, as whatever was read belongs to it only then.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>


namespace Signature {

struct Scelle;

namespace detail {

struct Invite;

// One executable mapping of a process.
struct Carte {
    std::uint64_t debut = 0, fin = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string chemin;  // as /proc/<pid>/maps shows it; empty for anonymous memory
};

// The executable mappings of the process whose /proc/<pid> folder is open as
// dossier: asked of the kernel one by one (PROCMAP_QUERY, Linux 6.11) when
// requete and the kernel can answer, so that only those are walked and no
// text is made of the others; else read from the whole text of maps. Both
// give the same list, but for [vsyscall], which is no mapping of the process.
// Status.
int cartesExecutables(int dossier, std::vector<Carte>& cartes, bool requete = true);

// Succeeds when no page of the given executable file mappings is the
// process's own copy: any write to a private file mapping (a debugger's
// breakpoint, a patch through ptrace or /proc/<pid>/mem, mprotect then memcpy)
// leaves an anonymous page in it, present or swapped out, where the file's own
// pages are page-cache pages. Asked of the kernel's page scan (PAGEMAP_SCAN,
// Linux 6.7) when balayage and the kernel has it and allows it, else read
// from the pagemap entries. Status: pagesModifiees (fautif: the mapping's
// path), processusIllisible (also for a scan request the kernel finds
// malformed).
int pagesIntactes(int dossier, const std::vector<const Carte*>& zones, std::string& fautif, bool balayage = true);

// Succeeds when every thread of the process is untraced (TracerPid 0) and
// every executable mapping is
//   - the main executable the process runs (proc.executable, already hashed),
//   - another file of the bundle (paquet, absolute, when the code is a
//     bundle) sealed in ressources, whose bytes hash to the sealed digest, or
//   - a regular file owned by root, writable by nobody else, in folders up to
//     "/" that only root may write (the dynamic loader, the system's
//     libraries),
// the same file (device and inode) as the path names in this namespace, with
// no page that differs from the file (a private copy, made by any write);
// and no anonymous executable memory exists besides [vdso] and [vsyscall].
// Status: processusTrace, codeSupprime, codeEtranger, memoireAnonyme,
// pagesModifiees, processusIllisible when /proc cannot be read. fautif
// receives the mapping or thread at fault.
int validerExecution(const Invite& proc, const std::string* paquet, const Scelle* scelle, std::string& fautif);

}  // namespace detail

}  // namespace Signature
