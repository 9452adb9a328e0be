#pragma once
// The benchmark's table: three paths side by side, ratios, memory, targets.

#include <string>

#include "bench/mesure.h"

namespace Rapport {

std::string tableau(const Mesure::Rapport& rapport);

}  // namespace Rapport
