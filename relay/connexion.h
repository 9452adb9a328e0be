#pragma once
// One admitted connection: one request line, one reply, and for a verified
// CONNECT the agent relay, all on the connection's own thread.
//
// Failures in relay/ end where they happen: a refused or failed request
// becomes its "ERR ..." reply line, and a log line for those the log
// records; a failed read or write ends that connection alone. Nothing is
// thrown and nothing is handed up: the listener never learns how a
// connection ended.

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
