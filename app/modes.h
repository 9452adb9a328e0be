#pragma once

// Service mode when any argument, the program path included, is exactly
// "--service"; window mode otherwise.
bool modeService(int argc, const char* const* argv);
