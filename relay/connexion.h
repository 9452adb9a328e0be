#pragma once
// One admitted connection: one request line, one reply, and for a verified
// CONNECT the agent relay, all on the connection's own thread.

#include <optional>
#include <string>

#include "platform/fd.h"

class Connexion {
public:
    // Takes ownership of the accepted socket.
    explicit Connexion(int client);

    // Runs the whole exchange and always closes the client before returning.
    void servir();

private:
    // The request line, or nothing: late, too long, cut short or not UTF-8.
    std::optional<std::string> lireLigne();
    // Verifies the client, checks and connects the agent socket, relays.
    void relayer(const std::string& chemin);

    Fd client_;
};
