#pragma once
// Readable update values in test failures.

#include <ostream>

#include "update/issue.h"

namespace MiseAJour {
inline void PrintTo(const Issue& i, std::ostream* os) { *os << decrire(i); }
inline void PrintTo(const Echec& e, std::ostream* os) { *os << decrire(e); }
inline void PrintTo(Etape e, std::ostream* os) { *os << decrire(e); }
}  // namespace MiseAJour
