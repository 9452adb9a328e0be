#include "app/modes.h"

#include <string_view>

// Scans every argument, index 0 included, for an exact "--service".
bool modeService(int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i)
        if (argv[i] && std::string_view(argv[i]) == "--service") return true;
    return false;
}
