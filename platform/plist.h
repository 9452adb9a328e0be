#pragma once
// Property lists read from outside (Info.plist files, job definitions, the
// registrations, what the image tool prints): one parser entry and one text
// getter, since libplist's copying getter aborts the process on a text that
// holds a zero byte, which a binary property list can carry.

#include <plist/plist.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Proprietes {

struct LibererPlist {
    void operator()(void* p) const noexcept { plist_free(static_cast<plist_t>(p)); }
};
using Plist = std::unique_ptr<void, LibererPlist>;

// Deepest nesting of arrays and dictionaries a list may have. libplist frees
// (and, for binary lists, parses) a tree by recursion, so a list nested
// thousands deep overflows the small stacks of the relay's connection threads;
// no list this program reads needs more than a handful of levels.
inline constexpr std::size_t profondeurMax = 64;

// The root parsed from XML or binary bytes (a UTF-8 byte order mark
// tolerated); empty when the bytes are empty, longer than max, not a property
// list, nested deeper than profondeurMax, or a binary list whose shared
// objects would expand to more nodes than it has bytes. Both checks are made
// on the bytes, before libplist sees them.
Plist analyser(std::string_view contenu, std::size_t max = UINT32_MAX);

// A text node's value, read by pointer and length. Nothing when the node is
// missing, not a text, or holds a zero byte: no text this program reads may
// hold one, so such a value is garbage, not something to cut short.
std::optional<std::string> texte(plist_t noeud);

// A boolean node's value; nothing when the node is missing or not a boolean.
std::optional<bool> booleen(plist_t noeud);

// The XML form of a tree built by this program; empty if libplist fails.
std::string enXml(plist_t racine);

}  // namespace Proprietes
