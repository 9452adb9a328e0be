#pragma once
// The real service under a throwaway user, with a real ssh-agent holding one
// key, the signed load generator, and an agent socket held by the test
// itself, to play an agent that misbehaves.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fd.h"
#include "relay/messages.h"
#include "tests/charge/generateur.h"
#include "tests/charge/sonde.h"
#include "tests/support/bac.h"

namespace essai {

using Octets = std::vector<std::uint8_t>;

// SSH_AGENTC_REQUEST_IDENTITIES.
inline const Octets demandeListe{0, 0, 0, 1, Message::demandeIdentites};

// Every byte, with MSG_NOSIGNAL; false when the peer is gone.
bool envoyer(int fd, const Octets& octets);
// One whole frame, length included; empty on end of stream or time-out.
Octets recevoirTrame(int fd, std::chrono::milliseconds delai = std::chrono::seconds(10));

// What a socket gave until its end of stream.
struct Fin {
    bool fermee = false;  // end of stream (or reset) seen before the delay
    Octets recu;
};
Fin attendreFin(int fd, std::chrono::milliseconds delai = std::chrono::seconds(10));

class ServiceEnCharge : public ::testing::Test {
protected:
    void SetUp() override;

    // A listening socket the relay may CONNECT to (it belongs to the bac's
    // user); the test accepts the relay's connections itself.
    const std::string& fauxAgent() const { return fauxAgent_; }
    // The relay's next connection to the fake agent; invalid after the delay.
    Fd accepterAgent();

    // One relay to the real agent, verified; the key list goes through it.
    Fd relaisVersAgent();
    void verifierListe(int relais);

    Etat etat() { return etatDe(service.pid()); }
    // The service once it serves exactly `connexions` connections and holds still.
    Etat auRepos(int connexions = 0);

    Bac bac;
    Processus service;
    Processus agent;
    std::string socketAgent;
    Generateur generateur{bac};

private:
    std::string fauxAgent_;
    Fd ecouteFaux_;
};

}  // namespace essai
