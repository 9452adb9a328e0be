/*
 * Test fixture helpers that drive the service under load through sockets. envoyer and
 * recevoirTrame move length-prefixed agent frames, and attendreFin drains a socket until end of
 * stream. SetUp builds everything under the bac's user in a fixed order: a private directory, a
 * real ssh-agent with one key added through its socket, and a fake agent socket that the test
 * listens on itself. auRepos samples the service through etat() until its thread and descriptor
 * counts stop moving.
 */
#include "tests/charge/service_charge.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "app/socket.h"

namespace fs = std::filesystem;

namespace essai {

// Loops because send may take only part of the buffer, advancing fait each time. EINTR retries,
// and a zero or failed send returns false. MSG_NOSIGNAL makes a vanished peer an EPIPE error
// instead of a SIGPIPE that would kill the test.
bool envoyer(int fd, const Octets& octets) {
    std::size_t fait = 0;
    while (fait < octets.size()) {
        ssize_t n = ::send(fd, octets.data() + fait, octets.size() - fait, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        fait += std::size_t(n);
    }
    return true;
}

namespace {

// Up to n bytes; fewer only at end of stream or after the delay.
Octets recevoir(int fd, std::size_t n, std::chrono::steady_clock::time_point fin) {
    Octets recu;
    while (recu.size() < n) {
        // Recomputed on every pass so every poll and read shares one deadline, fin, however many
        // reads the n bytes take.
        auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
        if (reste.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, int(reste.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        std::uint8_t tampon[4096];
        // Asks for no more than is still missing, so bytes past the n wanted stay in the socket
        // for the next call.
        ssize_t lu = ::recv(fd, tampon, std::min(sizeof tampon, n - recu.size()), 0);
        if (lu < 0 && errno == EINTR) continue;
        if (lu <= 0) break;
        recu.insert(recu.end(), tampon, tampon + lu);
    }
    return recu;
}

}  // namespace

// A frame is a 4-byte big-endian length, then that many bytes. For example, 0,0,0,5 gives l = 5,
// and the result is those 4 bytes plus 5 body bytes, 9 in all. Header and body share one deadline,
// so delai bounds the whole frame.
Octets recevoirTrame(int fd, std::chrono::milliseconds delai) {
    auto fin = std::chrono::steady_clock::now() + delai;
    Octets trame = recevoir(fd, 4, fin);
    if (trame.size() < 4) return {};
    std::size_t l = std::size_t(trame[0]) << 24 | std::size_t(trame[1]) << 16 | std::size_t(trame[2]) << 8 | trame[3];
    Octets corps = recevoir(fd, l, fin);
    // A body cut short by end of stream or the deadline gives an empty result, not a partial
    // frame.
    if (corps.size() < l) return {};
    trame.insert(trame.end(), corps.begin(), corps.end());
    return trame;
}

// Keeps everything read until end of stream, a reset or the deadline. On a time-out fermee stays
// false but recu keeps what arrived, so a caller can tell a closed peer from a silent one.
Fin attendreFin(int fd, std::chrono::milliseconds delai) {
    Fin f;
    auto fin = std::chrono::steady_clock::now() + delai;
    for (;;) {
        auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
        if (reste.count() <= 0) return f;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, int(reste.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return f;
        std::uint8_t tampon[65536];
        ssize_t lu = ::recv(fd, tampon, sizeof tampon, 0);
        if (lu < 0 && errno == EINTR) continue;
        if (lu <= 0) {
            // When lu is 0 the first test decides, and errno is read only after a failed recv.
            f.fermee = lu == 0 || errno == ECONNRESET;
            return f;
        }
        f.recu.insert(f.recu.end(), tampon, tampon + lu);
    }
}

void ServiceEnCharge::SetUp() {
    const std::string dossier = bac.racine() + "/agents";
    fs::create_directories(dossier);
    // The agent directory must belong to the bac's user so that ssh-agent, run as that user, can
    // create its socket there.
    ASSERT_EQ(::chown(dossier.c_str(), bac.uid(), bac.uid()), 0);
    ::chmod(dossier.c_str(), 0700);
    socketAgent = dossier + "/ssh-agent.sock";
    const std::string cle = dossier + "/id_ed25519";

    service = lancerServicePret(bac);
    agent = lancerComme(bac, {"/usr/bin/ssh-agent", "-D", "-a", socketAgent});
    // ssh-agent -D creates its socket a little after it starts; this waits up to 500 × 10 ms = 5 s
    // for it.
    for (int i = 0; i < 500 && !fs::exists(socketAgent); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(socketAgent)) << agent.journal();
    // The key has an empty passphrase so ssh-add needs no prompt. The agent must already be
    // listening, since ssh-add reaches it through SSH_AUTH_SOCK.
    Processus cles = lancerComme(bac, {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", cle});
    ASSERT_EQ(cles.attendre(), 0) << cles.journal();
    Options o;
    o.environnement = {"SSH_AUTH_SOCK=" + socketAgent};
    Processus ajout = lancerComme(bac, {"/usr/bin/ssh-add", "-q", cle}, o);
    ASSERT_EQ(ajout.attendre(), 0) << ajout.journal();

    fauxAgent_ = dossier + "/faux.sock";
    // The fake agent is a socket the test listens on itself, so it can accept the relay's
    // connections and then misbehave on purpose.
    ecouteFaux_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto adresse = adresseUnix(fauxAgent_);
    ASSERT_TRUE(ecouteFaux_ && adresse);
    ASSERT_EQ(::bind(ecouteFaux_.get(), reinterpret_cast<const sockaddr*>(&*adresse), sizeof *adresse), 0);
    ASSERT_EQ(::listen(ecouteFaux_.get(), 64), 0);
    // Chowned after bind, because bind is what creates the socket file. This lets the bac's user
    // reach it.
    ASSERT_EQ(::chown(fauxAgent_.c_str(), bac.uid(), bac.uid()), 0);
}

// Up to 500 samples. When the connection thread count matches, it waits 50 ms and samples again,
// and two equal samples (operator== ignores the reserve) count as at rest. Each pass also sleeps
// 20 ms, and if the state never settles the last sample is returned anyway.
Etat ServiceEnCharge::auRepos(int connexions) {
    for (int i = 0; i < 500; ++i) {
        Etat a = etat();
        if (a.filsConnexion == connexions) {
            std::this_thread::sleep_for(50ms);
            if (etat() == a) return a;
        }
        std::this_thread::sleep_for(20ms);
    }
    return etat();
}

Fd ServiceEnCharge::accepterAgent() {
    pollfd p{ecouteFaux_.get(), POLLIN, 0};
    // Waits up to 10 s. Any poll result other than one ready descriptor gives an invalid Fd.
    if (::poll(&p, 1, 10000) != 1) return Fd();
    return Fd(::accept4(ecouteFaux_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

Fd ServiceEnCharge::relaisVersAgent() {
    // Asks the generator for a single relay. An empty result becomes an invalid Fd.
    auto fds = generateur.relais(socketAgent, 1);
    return fds.empty() ? Fd() : std::move(fds.front());
}

void ServiceEnCharge::verifierListe(int relais) {
    ASSERT_TRUE(envoyer(relais, demandeListe));
    Octets reponse = recevoirTrame(relais);
    // At least the 4 length bytes plus the message type byte at index 4.
    ASSERT_GE(reponse.size(), 5u);
    EXPECT_EQ(reponse[4], Message::reponseIdentites);
}

}  // namespace essai
