#pragma once
// The loopback HTTPS server of the update tests (serveur_https.py), as a
// real process listening on 127.0.0.1:443 of the test's own network.

#include <string>

#include "tests/support/bac.h"

class ServeurHttps {
public:
    // Serves `racine`; waits until it listens. pret() says whether it does.
    explicit ServeurHttps(const std::string& racine);
    ~ServeurHttps();
    ServeurHttps(const ServeurHttps&) = delete;
    ServeurHttps& operator=(const ServeurHttps&) = delete;

    bool pret() const { return pret_; }
    // What the server wrote to its log so far.
    std::string journal() const;
    // https://<site host><chemin>
    static std::string adresse(const std::string& chemin);

private:
    essai::Processus processus_;
    bool pret_ = false;
    std::string journal_;
};
