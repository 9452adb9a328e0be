// The handshake of one connection, run in process over a socket pair: one
// request line, one reply, then close.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fd.h"
#include "relay/connexion.h"
#include "tests/support/bac.h"

using namespace std::chrono_literals;

namespace {

// Serves one connection on a thread; the test holds the client end.
struct Echange {
    Fd client;
    std::thread fil;

    Echange() {
        int p[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0) std::abort();
        client.reset(p[0]);
        fil = std::thread([fd = p[1]] { Connexion(fd).servir(); });
    }
    ~Echange() { fil.join(); }
    std::string envoyer(std::string_view s) { return essai::echanger(client.get(), s); }
};

}  // namespace

TEST(Handshake, Requetes) {
    struct Cas {
        std::string ligne;
        std::string reponse;
    } cas[] = {
        {"ORVANE-AGENT/1 PING\n", "OK 0\n"},  // this program runs outside a bundle
        {"ORVANE-AGENT/2 PING\n", "ERR VERSION\n"},
        {"ORVANE-AGENT/ PING\n", "ERR VERSION\n"},
        {"ORVANE-AGENT/1 PING \n", "ERR BAD_REQUEST\n"},
        {"ORVANE-AGENT/1  PING\n", "ERR BAD_REQUEST\n"},
        {"ORVANE-AGENT/1\n", "ERR BAD_REQUEST\n"},
        {"ORVANE-AGENT/1 PING\r\n", "ERR BAD_REQUEST\n"},
        {"ORVANE-AGENT/1 ping\n", "ERR BAD_REQUEST\n"},
        {"ORVANE-AGENT/2 NOPE\n", "ERR VERSION\n"},
        {"ORVANE-AGENT/1 NOPE\n", "ERR BAD_REQUEST\n"},
        {"ORVANE-AGENT/1 CONNECT\n", "ERR BAD_REQUEST\n"},
        {"ORVANE-AGENT/1 PING x y\n", "ERR BAD_REQUEST\n"},
        {"orvane-agent/1 PING\n", "ERR BAD_REQUEST\n"},
        {"ORVANE-AGENT\n", "ERR BAD_REQUEST\n"},
        {"\n", "ERR BAD_REQUEST\n"},
        {"ORVANE-AGENT/1 PING\xff\n", "ERR BAD_REQUEST\n"},  // not UTF-8
        {"ORVANE-AGENT/1 PING", "ERR BAD_REQUEST\n"},         // closed before the line feed
        // A verification that fails comes before any look at the path.
        {"ORVANE-AGENT/1 CONNECT relative/path\n", "ERR REFUSED\n"},
        {"ORVANE-AGENT/1 CONNECT /a path/with spaces\n", "ERR REFUSED\n"},
    };
    for (const auto& c : cas) {
        Echange e;
        if (!c.ligne.ends_with('\n')) {
            // Half-close so the service sees the end of the stream.
            ::send(e.client.get(), c.ligne.data(), c.ligne.size(), MSG_NOSIGNAL);
            ::shutdown(e.client.get(), SHUT_WR);
            EXPECT_EQ(essai::lireTout(e.client.get()), c.reponse) << c.ligne;
        } else {
            EXPECT_EQ(e.envoyer(c.ligne), c.reponse) << c.ligne;
        }
    }
}

TEST(Handshake, LongueurDeLigne) {
    {
        // 2047 bytes and the line feed: read whole, answered on its merits.
        Echange e;
        std::string ligne = "ORVANE-AGENT/1 NOPE " + std::string(2047 - 20, 'x') + "\n";
        ASSERT_EQ(ligne.size(), 2048u);
        EXPECT_EQ(e.envoyer(ligne), "ERR BAD_REQUEST\n");
    }
    {
        Echange e;
        std::string ligne = "ORVANE-AGENT/2 " + std::string(2047 - 15, 'x') + "\n";
        EXPECT_EQ(e.envoyer(ligne), "ERR VERSION\n") << "a 2047-byte line is parsed";
    }
    {
        // 2048 bytes without a line feed: refused at once, not after 3 s.
        Echange e;
        std::string ligne(2048, 'x');
        auto debut = std::chrono::steady_clock::now();
        ::send(e.client.get(), ligne.data(), ligne.size(), MSG_NOSIGNAL);
        EXPECT_EQ(essai::lireTout(e.client.get(), 2s), "ERR BAD_REQUEST\n");
        EXPECT_LT(std::chrono::steady_clock::now() - debut, 2s);
    }
}

TEST(Handshake, ClientMuetApresTroisSecondes) {
    Echange e;
    auto debut = std::chrono::steady_clock::now();
    EXPECT_EQ(essai::lireTout(e.client.get(), 6s), "ERR BAD_REQUEST\n");
    auto duree = std::chrono::steady_clock::now() - debut;
    EXPECT_GE(duree, 2900ms);
}

TEST(Handshake, LeDelaiCouvreToutLaLigne) {
    // One byte every 400 ms would keep a per-byte time-out alive for the 7.6 s
    // the line takes, but the 3 s run from the connection, not from the last byte.
    Echange e;
    std::thread goutte([fd = e.client.get()] {
        for (char c : std::string("ORVANE-AGENT/1 PING")) {
            if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
            std::this_thread::sleep_for(400ms);
        }
    });
    EXPECT_EQ(essai::lireTout(e.client.get(), 10s), "ERR BAD_REQUEST\n");
    goutte.join();
}

TEST(Handshake, RienNestLuApresLaLigne) {
    int p[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
    Fd client(p[0]);
    // Keep a second handle on the server end so its unread bytes stay visible.
    Fd garde(::dup(p[1]));
    std::string envoi = "ORVANE-AGENT/1 PING\nreste";
    ASSERT_EQ(::send(client.get(), envoi.data(), envoi.size(), MSG_NOSIGNAL), ssize_t(envoi.size()));
    Connexion(p[1]).servir();
    char tampon[16];
    ssize_t n = ::recv(garde.get(), tampon, sizeof tampon, MSG_DONTWAIT);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::string(tampon, 5), "reste");
}
