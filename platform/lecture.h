#pragma once
// Whole small files read with a size cap: definitions, registrations,
// Info.plist files, signatures. One reader, so a fix to it lands once.

#include <cstddef>
#include <string>

namespace Lecture {

// Reads fd from its offset to its end into resultat. 0, or the errno of the
// failed read; EFBIG when the contents pass max bytes (nothing past max is
// kept). A read interrupted by a signal is resumed.
int lireTout(int fd, std::size_t max, std::string& resultat);

// Opens chemin for reading (no controlling terminal, not blocking on a FIFO)
// and reads it with lireTout. 0 or an errno as above.
int lireFichier(const std::string& chemin, std::size_t max, std::string& resultat);

}  // namespace Lecture
