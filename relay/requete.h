#pragma once
// The handshake request line, parsed: what the client asks, or which error
// reply it gets.

#include <string>
#include <string_view>

struct Requete {
    enum class Sorte { mauvaise, version, ping, connect } sorte;
    std::string chemin;  // CONNECT only: everything after the second space

    // The line without its line feed.
    static Requete analyser(std::string_view ligne);
};
