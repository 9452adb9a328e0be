#pragma once
// The signed load generator where the relay accepts it (a root-owned folder
// under /opt), driven by the tests: it opens relaying connections that the
// relay has verified and hands them over, or churns through connections.

#include <string>
#include <vector>

#include "platform/fd.h"
#include "tests/support/bac.h"

namespace essai {

class Generateur {
public:
    explicit Generateur(const Bac& bac);
    Generateur(const Generateur&) = delete;
    Generateur& operator=(const Generateur&) = delete;

    std::string executable() const;

    // n relaying connections to the agent socket, each verified by the
    // relay ("OK" read) and ready for frames; fewer, with a test failure,
    // when the generator could not open them all.
    std::vector<Fd> relais(const std::string& agent, int n);

    // n rounds of connect, handshake, one key list, close. True when every
    // round got its answer; what the generator printed goes to sortie.
    bool tourner(const std::string& agent, long n, std::string& sortie);

private:
    const Bac& bac_;
    InstallationRacine installation_;
    int remises_ = 0;
};

}  // namespace essai
