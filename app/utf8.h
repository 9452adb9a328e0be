#pragma once

#include <string_view>

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool utf8Valide(std::string_view octets);
