#pragma once
// A relay under test on its own thread, between real sockets: the test plays
// the client on one end and the agent on the other (or hands in a socket
// connected to a real agent). Every wait is bounded, so a relay that hangs
// fails the test instead of hanging the suite.

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "peer/pair.h"
#include "platform/fd.h"

namespace banc {

using namespace std::chrono_literals;
using Octets = std::vector<std::uint8_t>;

inline constexpr auto delaiReponse = 5s;
// How long "nothing arrives" is watched for. A relay that wrongly sends
// something sends it at once; a slow machine can only make this pass.
inline constexpr auto delaiSilence = 150ms;

// The peer named in every log line of the relays under test.
Pair::Identite identiteEssai();
// Its description as the log writes it.
std::string descriptionEssai();

// ---- frames --------------------------------------------------------------

Octets grandBoutiste32(std::uint32_t v);
// An SSH string: 4 length bytes, then the bytes.
Octets chaine(std::string_view octets);
Octets chaine(const Octets& octets);
// A whole frame: length, type, body.
Octets trame(std::uint8_t type, const Octets& corps = {});
// An SSH_AGENTC_EXTENSION frame with this name and contents.
Octets extension(std::string_view nom, const Octets& contenu = {});
Octets concat(std::initializer_list<Octets> morceaux);

// ---- bounded socket I/O --------------------------------------------------

// A connected pair of Unix stream sockets, close-on-exec.
std::pair<Fd, Fd> paireSockets();
// Every byte, or a test failure.
void envoyer(int fd, const Octets& octets);
// Up to n bytes: fewer only at end of stream or after the delay.
Octets recevoir(int fd, std::size_t n, std::chrono::milliseconds delai = delaiReponse);
// One whole frame, length field included; empty on time-out or end of stream.
Octets recevoirTrame(int fd, std::chrono::milliseconds delai = delaiReponse);
// True when nothing at all arrives within the delay.
bool silencieux(int fd, std::chrono::milliseconds delai = delaiSilence);

// ---- the relay under test ------------------------------------------------

// Standard error redirected to an anonymous file for the object's life, so
// that the log lines a relay writes can be read back. What was captured is
// copied to the real standard error at the end, so sanitizer reports and
// stray messages stay visible.
class CaptureErreurs {
public:
    CaptureErreurs();
    ~CaptureErreurs();
    CaptureErreurs(const CaptureErreurs&) = delete;
    CaptureErreurs& operator=(const CaptureErreurs&) = delete;
    std::string texte() const;
    std::vector<std::string> lignes() const;

private:
    Fd sauvegarde_;
    Fd fichier_;
};

class Banc {
public:
    // The relay's agent side is one end of a socket pair; the test gets the other.
    Banc();
    // The relay's agent side is this socket, already connected to an agent.
    explicit Banc(Fd agentDuRelais);
    ~Banc();
    Banc(const Banc&) = delete;
    Banc& operator=(const Banc&) = delete;

    // The test's ends.
    int client() const { return client_.get(); }
    int agent() const { return agent_.get(); }

    // True once boucle() has returned; false after the delay.
    bool attendreFin(std::chrono::milliseconds delai = delaiReponse);
    // The log lines written so far.
    std::vector<std::string> journal() const { return capture_.lignes(); }

private:
    void demarrer();

    CaptureErreurs capture_;
    Fd client_, agent_;                      // the test's ends
    Fd clientDuRelais_, agentDuRelais_;      // borrowed by the relay
    std::future<void> fin_;
    std::thread fil_;
};

}  // namespace banc
