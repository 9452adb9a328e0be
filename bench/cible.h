#pragma once
// The three ways the load generator reaches an SSH agent: its socket
// directly, through a plain byte relay, and through our relay (handshake and
// full verification of this very process included).

#include <string>

#include "platform/fd.h"

struct Cible {
    enum class Sorte { direct, octets, relais };
    Sorte sorte;
    // The socket to connect to: the agent, the byte relay, or our service.
    std::string chemin;
    // Our relay only: the agent socket named in the CONNECT line.
    std::string agent;

    // A connected socket ready for agent frames, or an invalid one with the
    // reason in erreur.
    Fd ouvrir(std::string& erreur) const;
};
