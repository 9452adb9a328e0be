// Which addresses ask for an update, and which version they name.

#include "ui/url_commande.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlCommande, Adresses) {
    struct Ligne {
        const char* adresse;
        std::optional<CommandeMaj> attendue;
    };
    const auto sans = CommandeMaj{};
    auto avec = [](const char* v) { return CommandeMaj{std::string(v)}; };
    const Ligne lignes[] = {
        {"orvane-agent://mettre-a-jour?version=9.9", avec("9.9")},
        {"orvane-agent://mettre-a-jour?version=2.1.0", avec("2.1.0")},
        {"orvane-agent://mettre-a-jour", sans},
        {"orvane-agent://mettre-a-jour/", sans},
        // Scheme and host in any case.
        {"ORVANE-AGENT://Mettre-A-Jour?version=9.9", avec("9.9")},
        {"Orvane-Agent://METTRE-A-JOUR", sans},
        // The item's name is exact.
        {"orvane-agent://mettre-a-jour?Version=9.9", sans},
        {"orvane-agent://mettre-a-jour?VERSION=9.9", sans},
        // A value that is not a version counts as none.
        {"orvane-agent://mettre-a-jour?version=abc", sans},
        {"orvane-agent://mettre-a-jour?version=", sans},
        {"orvane-agent://mettre-a-jour?version", sans},
        {"orvane-agent://mettre-a-jour?version=v9.9", sans},
        {"orvane-agent://mettre-a-jour?version=9.9-beta", sans},
        {"orvane-agent://mettre-a-jour?version=1.2.3.4.5", sans},
        {"orvane-agent://mettre-a-jour?version=9.9%00", sans},
        // The first version item counts, even when the next one is usable.
        {"orvane-agent://mettre-a-jour?version=3.0&version=4.0", avec("3.0")},
        {"orvane-agent://mettre-a-jour?version=abc&version=4.0", sans},
        // Other items and the path do not matter; an encoded value is decoded.
        {"orvane-agent://mettre-a-jour?source=app&version=3.1", avec("3.1")},
        {"orvane-agent://mettre-a-jour/chemin/quelconque?version=3.1", avec("3.1")},
        {"orvane-agent://mettre-a-jour?version=3%2E1", avec("3.1")},
        {"orvane-agent://mettre-a-jour?version=3.1#ancre", avec("3.1")},
        // Not an update request.
        {"orvane-agent://autre-chose?version=9.9", std::nullopt},
        {"orvane-agent:mettre-a-jour?version=9.9", std::nullopt},
        {"orvane-agent:///mettre-a-jour?version=9.9", std::nullopt},
        {"https://mettre-a-jour?version=9.9", std::nullopt},
        {"orvane://mettre-a-jour?version=9.9", std::nullopt},
        {"file:///mettre-a-jour", std::nullopt},
        {"mettre-a-jour", std::nullopt},
        {"", std::nullopt},
        {"orvane-agent://mettre-a-jour x", std::nullopt},
    };
    for (const auto& l : lignes) EXPECT_EQ(lireCommande(l.adresse), l.attendue) << l.adresse;
}

}  // namespace
