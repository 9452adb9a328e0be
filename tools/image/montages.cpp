/*
 * Finds the file-system type mounted at a path by reading /proc/self/mountinfo line by line: each
 * line is split on whitespace, its fifth field is unescaped by decoder and compared with the path,
 * and the word after the lone "-" that ends the optional fields is taken as the type.
 */
#include "tools/image/montages.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace Image {

namespace {

constexpr std::size_t champPoint = 4;  // fifth field: the mount point
constexpr std::string_view separateur = "-";  // ends the optional fields

bool octal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::string decoder(std::string_view champ) {
    std::string r;
    for (std::size_t i = 0; i < champ.size(); ++i) {
        if (champ[i] == '\\' && i + 3 < champ.size() && octal(champ[i + 1]) && octal(champ[i + 2]) &&
            octal(champ[i + 3])) {
            // Three octal digits make one byte: \040 gives 0*64 + 4*8 + 0 = 32, a space; a
            // backslash without three octal digits after it is copied unchanged.
            r.push_back(char((champ[i + 1] - '0') * 64 + (champ[i + 2] - '0') * 8 + (champ[i + 3] - '0')));
            i += 3;
        } else {
            r.push_back(champ[i]);
        }
    }
    return r;
}

std::optional<std::string> typeMonte(std::string_view point) {
    std::ifstream table("/proc/self/mountinfo");
    std::optional<std::string> type;
    std::string ligne;
    // Later lines are mounted on top of earlier ones: the last match wins.
    while (std::getline(table, ligne)) {
        std::istringstream champs(ligne);
        std::vector<std::string> mots;
        for (std::string mot; champs >> mot;) mots.push_back(mot);
        if (mots.size() <= champPoint || decoder(mots[champPoint]) != point) continue;
        for (std::size_t i = champPoint + 1; i + 1 < mots.size(); ++i)
            if (mots[i] == separateur) {
                type = mots[i + 1];
                break;
            }
    }
    return type;
}

}  // namespace Image
