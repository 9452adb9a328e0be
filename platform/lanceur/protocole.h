#pragma once
// The supervisor's control socket: a client of the same user connects, sends
// one request line, and reads the reply until the supervisor closes. The reply
// begins with a line "OK" or "ERR <reason>"; a listing follows "OK".

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/lanceur/lieu.h"

namespace Lanceur {

inline constexpr std::string_view entete = "ORVANE-LANCEUR/1";
// Re-read the registrations and start or stop jobs to match them.
inline constexpr std::string_view demandeRelire = "RELIRE";
// The registrations and the state of their jobs, one line each.
inline constexpr std::string_view demandeListe = "LISTE";

inline constexpr size_t demandeMax = 512;
inline constexpr size_t reponseMax = 1 << 20;
// How long either side waits for the other before giving up.
inline constexpr std::chrono::seconds delaiControle{3};

// The address of a socket path, or nothing when it does not fit sun_path.
std::optional<sockaddr_un> adresseControle(const std::string& chemin);

// The uid at the other end of a connected Unix socket, or nothing.
std::optional<uid_t> uidPair(int fd);

// The text with every control character (tab and line feed included) shown as
// '?', so that a path cannot break the listing's lines and columns.
std::string affichable(std::string_view texte);

// One listing line: label, "enabled" or "disabled", state, bundle, by tabs.
std::string ligneListe(std::string_view etiquette, bool active, std::string_view etat, std::string_view paquet);

enum class Joignable { oui, absent, echec };

// Sends one request and reads the whole reply into *reponse. absent: no
// supervisor listens; echec: one listens but the exchange failed (*erreur).
Joignable demander(const Lieu& lieu, std::string_view demande, std::string* reponse, std::string* erreur);

}  // namespace Lanceur
