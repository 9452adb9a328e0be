#include "relay/requete.h"

#include "app/commun.h"

Requete Requete::analyser(std::string_view ligne) {
    if (!ligne.starts_with(Commun::protocole)) return {Sorte::mauvaise, {}};
    std::string_view reste = ligne.substr(Commun::protocole.size());
    // At most three fields: split at the first two spaces; empty fields count,
    // and the third keeps every further space.
    std::string_view champs[3];
    size_t nombre = 0;
    for (;;) {
        if (nombre == 2) {
            champs[nombre++] = reste;
            break;
        }
        auto espace = reste.find(' ');
        if (espace == std::string_view::npos) {
            champs[nombre++] = reste;
            break;
        }
        champs[nombre++] = reste.substr(0, espace);
        reste.remove_prefix(espace + 1);
    }
    if (nombre < 2) return {Sorte::mauvaise, {}};
    // The version is compared before the command is looked at.
    if (champs[0] != Commun::versionProtocole) return {Sorte::version, {}};
    if (nombre == 2 && champs[1] == "PING") return {Sorte::ping, {}};
    if (nombre != 3 || champs[1] != "CONNECT") return {Sorte::mauvaise, {}};
    return {Sorte::connect, std::string(champs[2])};
}
