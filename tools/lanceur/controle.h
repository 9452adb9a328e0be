#pragma once
// The supervisor's end of the control socket: same user only, one request
// line per connection, answered and closed. Runs on the supervisor's queue.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/file_serie.h"

namespace Lanceur {

// Connections served at once; more are closed unanswered.
inline constexpr size_t clientsMax = 16;

class Controle {
public:
    // Given the request (after the protocol tag), returns the whole reply.
    using Traiter = std::function<std::string(std::string_view demande)>;

    Controle(FileSerie& file, Traiter traiter) : file_(file), traiter_(std::move(traiter)) {}

    // Serves the listening socket (non-blocking) from now on. On the queue.
    void servir(Fd ecoute);

private:
    void accepter(int ecoute);
    void lire(FileSerie::Source id, int fd);
    void fermer(FileSerie::Source id);

    FileSerie& file_;
    Traiter traiter_;
    std::map<FileSerie::Source, std::string> clients_;  // request bytes so far
    // Given up to accept one connection when the descriptor table is full:
    // a pending connection would otherwise keep the socket readable for ever.
    Fd reserve_;
};

// Listens on a Unix socket at chemin with permissions 0600. An invalid Fd,
// with the reason, on failure.
Fd ecouterControle(const std::string& chemin, std::string* erreur);

}  // namespace Lanceur
