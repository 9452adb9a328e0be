/*
 * Provides the frame builders, bounded socket helpers, standard error capture and relay harness
 * that the relay tests share. A Banc builds socket pairs, hands the relay's ends to a RelaisAgent
 * running boucle() on its own thread, and keeps the test's ends for client() and agent(). Every
 * read goes through poll with a deadline and every socket gets a send time-out, so no helper waits
 * without bound. CaptureErreurs is declared first in Banc, so it is destroyed last: the log stays
 * captured until after the relay thread is joined.
 */
#include "tests/relay/banc_relais.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "app/socket.h"
#include "relay/relais_agent.h"

namespace banc {

Pair::Identite identiteEssai() {
    Pair::Identite p;
    p.pid = 4242;
    p.identifiant = "com.exemple.essai";
    return p;
}

std::string descriptionEssai() { return "pid 4242, com.exemple.essai"; }

// Most significant byte first: 0x0102 gives {0, 0, 1, 2}.
Octets grandBoutiste32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

Octets chaine(std::string_view octets) { return chaine(Octets(octets.begin(), octets.end())); }

Octets chaine(const Octets& octets) { return concat({grandBoutiste32(std::uint32_t(octets.size())), octets}); }

Octets trame(std::uint8_t type, const Octets& corps) {
    // The length counts the type byte as well as the body: an empty body gives {0, 0, 0, 1, type}.
    return concat({grandBoutiste32(std::uint32_t(corps.size() + 1)), {type}, corps});
}

Octets extension(std::string_view nom, const Octets& contenu) {
    return trame(Message::extension, concat({chaine(nom), contenu}));
}

Octets concat(std::initializer_list<Octets> morceaux) {
    Octets r;
    for (const auto& m : morceaux) r.insert(r.end(), m.begin(), m.end());
    return r;
}

// ---- bounded socket I/O --------------------------------------------------

std::pair<Fd, Fd> paireSockets() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        ADD_FAILURE() << "socketpair: " << errno;
        // Both returned Fds are empty on failure; callers then get unusable ends rather than an
        // exception.
        return {};
    }
    Fd a(fds[0]), b(fds[1]);
    // A write the relay never drains fails the test rather than blocking it.
    timeval tv{5, 0};
    for (int fd : fds) ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return {std::move(a), std::move(b)};
}

void envoyer(int fd, const Octets& octets) { EXPECT_TRUE(ecrireTout(fd, std::span(octets))) << "write: " << errno; }

Octets recevoir(int fd, std::size_t n, std::chrono::milliseconds delai) {
    Octets r;
    r.reserve(n);
    auto echeance = std::chrono::steady_clock::now() + delai;
    while (r.size() < n) {
        // A zero delay still takes what has already arrived.
        auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(echeance - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // A deadline already past is clamped to 0, so poll only checks what is pending.
        int k = ::poll(&p, 1, int(std::max<std::int64_t>(reste.count(), 0)));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        std::uint8_t morceau[65536];
        // Never reads past n, so the bytes of the next frame stay in the socket for the next call.
        ssize_t lu = ::read(fd, morceau, std::min(sizeof morceau, n - r.size()));
        if (lu < 0 && errno == EINTR) continue;
        if (lu <= 0) break;
        r.insert(r.end(), morceau, morceau + lu);
    }
    return r;
}

Octets recevoirTrame(int fd, std::chrono::milliseconds delai) {
    Octets tete = recevoir(fd, 4, delai);
    // Either part arriving short yields an empty result, whatever was read so far.
    if (tete.size() < 4) return {};
    std::uint32_t l = std::uint32_t(tete[0]) << 24 | std::uint32_t(tete[1]) << 16 | std::uint32_t(tete[2]) << 8 | tete[3];
    Octets corps = recevoir(fd, l, delai);
    if (corps.size() < l) return {};
    return concat({tete, corps});
}

bool silencieux(int fd, std::chrono::milliseconds delai) {
    pollfd p{fd, POLLIN, 0};
    int k;
    do k = ::poll(&p, 1, int(delai.count()));
    while (k < 0 && errno == EINTR);
    // Only a poll time-out counts as silence; data, end of stream and poll errors all return
    // false.
    return k == 0;
}

// ---- standard error capture ----------------------------------------------

CaptureErreurs::CaptureErreurs() {
    // Flushing first sends text already buffered for stderr to the real stream, not into the
    // capture.
    std::fflush(stderr);
    sauvegarde_ = Fd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
    fichier_ = Fd(::memfd_create("journal-relais", MFD_CLOEXEC));
    if (!sauvegarde_ || !fichier_ || ::dup2(fichier_.get(), STDERR_FILENO) < 0)
        ADD_FAILURE() << "standard error not captured: " << errno;
}

CaptureErreurs::~CaptureErreurs() {
    // When the original descriptor could not be saved there is nothing to restore or replay.
    if (!sauvegarde_) return;
    // Flushes stdio's buffer into the anonymous file before it is read back below.
    std::fflush(stderr);
    ::dup2(sauvegarde_.get(), STDERR_FILENO);
    std::string t = texte();
    if (!t.empty()) ecrireTout(STDERR_FILENO, std::string_view(t));
}

std::string CaptureErreurs::texte() const {
    std::string t;
    char morceau[4096];
    for (off_t pos = 0;;) {
        // pread from offset 0 ignores the file position that the redirected writes advance, so
        // texte() can be called any number of times.
        ssize_t n = ::pread(fichier_.get(), morceau, sizeof morceau, pos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        t.append(morceau, size_t(n));
        pos += n;
    }
    return t;
}

std::vector<std::string> CaptureErreurs::lignes() const {
    std::vector<std::string> r;
    std::istringstream flux(texte());
    // A final newline yields no empty last line.
    for (std::string l; std::getline(flux, l);) r.push_back(l);
    return r;
}

// ---- the relay under test ------------------------------------------------

Banc::Banc() {
    auto [c, cr] = paireSockets();
    auto [a, ar] = paireSockets();
    client_ = std::move(c);
    clientDuRelais_ = std::move(cr);
    agent_ = std::move(a);
    agentDuRelais_ = std::move(ar);
    demarrer();
}

Banc::Banc(Fd agentDuRelais) : agentDuRelais_(std::move(agentDuRelais)) {
    auto [c, cr] = paireSockets();
    client_ = std::move(c);
    clientDuRelais_ = std::move(cr);
    demarrer();
}

void Banc::demarrer() {
    // The relay gets raw descriptors only; the Fds stay owned by the Banc and open until it is
    // destroyed.
    std::packaged_task<void()> tache([c = clientDuRelais_.get(), a = agentDuRelais_.get()] {
        RelaisAgent relais(c, a, identiteEssai());
        relais.boucle();
    });
    // The future becomes ready when boucle() returns, or holds its exception if it throws.
    fin_ = tache.get_future();
    fil_ = std::thread(std::move(tache));
}

bool Banc::attendreFin(std::chrono::milliseconds delai) {
    return fin_.wait_for(delai) == std::future_status::ready;
}

Banc::~Banc() {
    if (!attendreFin(0ms)) {
        // End of stream on both sides makes any relay return.
        ::shutdown(client_.get(), SHUT_RDWR);
        ::shutdown(agentDuRelais_.get(), SHUT_RDWR);
        ::shutdown(clientDuRelais_.get(), SHUT_RDWR);
    }
    // The thread is joined before the Fd members are destroyed, so the relay never uses a closed
    // descriptor.
    fil_.join();
}

}  // namespace banc
