#pragma once
// Starting a job's process and signalling it.

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/fd.h"
#include "platform/lanceur/definition.h"

namespace Lanceur {

// A job's log is set aside once it grows past this, keeping one older part.
inline constexpr off_t journalMax = 1 << 20;

struct Enfant {
    pid_t pid = -1;
    Fd pidfd;  // readable once the process has ended; it is still to be reaped
};

// Starts the program in a session of its own, from "/", with standard input
// on /dev/null, standard output and error appended to journal (/dev/null
// when journal is negative), the default signal dispositions and an empty
// signal mask. The job receives SIGTERM if the supervisor dies. Nothing, with
// the reason, when the program cannot be executed; no process is left then.
std::optional<Enfant> lancer(const Definition& definition, int journal, std::string* erreur);

// Sends the signal to the job's process group, or to the process alone when
// the group is gone.
void signaler(pid_t pid, int signal);

// The log opened for appending (0600), the previous one moved to ".1" when it
// is larger than journalMax.
Fd ouvrirJournal(const std::string& chemin, std::string* erreur);

}  // namespace Lanceur
