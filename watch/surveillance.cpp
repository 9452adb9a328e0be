#include "watch/surveillance.h"

namespace Surveillance {

void demarrer(const std::string&, const std::string&) {}

}  // namespace Surveillance
