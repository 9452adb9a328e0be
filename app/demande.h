#pragma once
// The client's side of the relay's handshake: the request line and the one
// reply line. The window's probe, the stand-in client and the load generator
// all speak it through these, so the three cannot drift apart.

#include <cstddef>
#include <string>
#include <string_view>

#include "app/commun.h"

namespace Demande {

// "ORVANE-AGENT/1 PING" and "ORVANE-AGENT/1 CONNECT <agent>", without the
// line feed (ecrireLigne adds it).
std::string ping();
std::string connect(std::string_view agent);

// What came of the reply: the bytes before the line feed, and whether the
// line feed came. A line is cut short by a wait of more than the time-out,
// by the end of the stream, by a read error, or at max bytes.
struct Reponse {
    std::string ligne;
    bool complete = false;
};

// Reads the reply from a socket, consuming nothing after the line (the
// agent's frames). Each wait for more bytes lasts at most delaiMs.
Reponse lireReponse(int fd, int delaiMs, std::size_t max = std::size_t(Commun::ligneMax));

}  // namespace Demande
