#pragma once
// The running half of a process's validity: what code the process has mapped
// and whether another process holds it. Read from /proc/<pid>/ while the
// caller keeps the process pinned by its pidfd; the caller asks whether it
// still lives afterwards, as whatever was read belongs to it only then.

#include <string>


namespace Signature {

struct Scelle;

namespace detail {

struct Invite;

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
