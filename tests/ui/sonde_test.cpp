// The version probe against a real Unix socket that answers what each case
// needs: a version, an error, garbage, too much, or nothing at all.

#include "ui/sonde.h"

#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "app/socket.h"
#include "platform/fd.h"
#include "tests/support/bac.h"

namespace {

using namespace std::chrono_literals;

// Answers one connection: reads the request line, writes reponse, then
// closes at once or only when told to.
class Serveur {
public:
    // Binds and listens on chemin before returning, so a client that connects right after
    // construction finds the socket; a failure in socket creation, address building, bind or
    // listen aborts the whole run instead of letting a case go on with no server.
    Serveur(const std::string& chemin, std::string reponse, bool fermer)
        : reponse_(std::move(reponse)), fermer_(fermer) {
        ecoute_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        auto a = adresseUnix(chemin);
        if (!ecoute_ || !a || ::bind(ecoute_.get(), reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0 ||
            ::listen(ecoute_.get(), 4) != 0)
            std::abort();
        // The thread starts only after every member, fin_ included, has been initialized, since
        // servir reads all of them.
        fil_ = std::thread([this] { servir(); });
    }
    // Joining here covers early returns from failed assertions; after an explicit terminer the
    // thread is no longer joinable, so the second call only sets the flag.
    ~Serveur() { terminer(); }
    // Stops serving; the request line the client sent.
    std::string terminer() {
        fin_ = true;
        // requete_ is written only by the server thread, so it is read only after the join.
        if (fil_.joinable()) fil_.join();
        return requete_;
    }

private:
    void servir() {
        pollfd p{ecoute_.get(), POLLIN, 0};
        // Waits in 50 ms slices so that terminer is noticed even when no client ever connects; in
        // that case requete_ stays empty and the case's request check fails.
        while (!fin_ && ::poll(&p, 1, 50) == 0) {
        }
        if (fin_) return;
        // Exactly one connection is accepted; any later client stays in the backlog unanswered.
        Fd client(::accept4(ecoute_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        char c;
        // One byte at a time, so nothing past the request's line feed is consumed; the loop also
        // ends when the client closes or the read fails.
        while (::read(client.get(), &c, 1) == 1) {
            requete_ += c;
            if (c == '\n') break;
        }
        // The reply is written whole, even when it is empty.
        ecrireTout(client.get(), std::string_view(reponse_));
        // Returning destroys client and closes the connection at once; otherwise it stays open
        // with no more data until terminer, so the probe sees neither a line feed nor end of file
        // and must stop on its own.
        if (fermer_) return;
        while (!fin_) std::this_thread::sleep_for(10ms);
    }

    Fd ecoute_;
    std::string reponse_;
    bool fermer_;
    std::string requete_;
    // Atomic because the test thread sets it while the server thread polls it.
    std::atomic<bool> fin_{false};
    std::thread fil_;
};

// The probe on the main loop, as the window runs it: its outcome, and how
// many times a 10 ms timer of the same loop ran meanwhile.
struct SondeSurBoucle {
    std::optional<std::string> version;
    // Incremented by the timer callback through a pointer, and read only once that timer has been
    // removed.
    int tics = 0;
};

SondeSurBoucle sonderSurBoucle(const std::string& chemin) {
    SondeSurBoucle r;
    bool fini = false;
    // True for exactly the span of the sonderService call, so a callback run synchronously from
    // inside it leaves pendantLAppel true.
    bool dansLAppel = true;
    bool pendantLAppel = false;
    sonderService(chemin, [&](std::optional<std::string> v) {
        pendantLAppel = dansLAppel;
        r.version = std::move(v);
        fini = true;
    });
    dansLAppel = false;
    // Added after the probe has started, so ticks count only loop time spent awaiting the outcome;
    // the source is removed before r is returned, so the pointer to r.tics never outlives it.
    guint tic = g_timeout_add(
        10, [](gpointer n) -> gboolean {
            ++*static_cast<int*>(n);
            return G_SOURCE_CONTINUE;
        },
        &r.tics);
    const auto limite = std::chrono::steady_clock::now() + 5s;
    while (!fini && std::chrono::steady_clock::now() < limite) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tic);
    EXPECT_TRUE(fini);
    EXPECT_FALSE(pendantLAppel) << "the outcome must come later, from the loop";
    return r;
}

TEST(Sonde, ReponsesDuService) {
    // Exactly 2048 bytes: the three of "OK " plus 2045 letters.
    const std::string long2048 = "OK " + std::string(2045, 'v');
    struct Cas {
        const char* nom;
        std::string reponse;
        bool fermer;
        std::optional<std::string> attendu;
    };
    // Cases held open make the probe stop by itself, at the line feed, at 2048 bytes or by
    // time-out; both oversized cases expect the reply cut to its first 2048 bytes.
    const Cas cas[] = {
        {"version", "OK 1.2.3\n", true, "1.2.3"},
        {"version, connection kept open", "OK 1.2.3\n", false, "1.2.3"},
        {"empty version", "OK \n", true, ""},
        {"no line feed before the end", "OK 2.0", true, "2.0"},
        {"bytes after the line", "OK 1.0\nOK 9.9\n", true, "1.0"},
        {"2048 bytes without a line feed", long2048, false, std::string(2045, 'v')},
        {"more than 2048 bytes", long2048 + "tail\n", false, std::string(2045, 'v')},
        {"error reply", "ERR BUSY\n", true, std::nullopt},
        {"OK alone", "OK\n", true, std::nullopt},
        {"lower case", "ok 1.0\n", true, std::nullopt},
        {"garbage", "\x01\x02garbage\n", true, std::nullopt},
        {"invalid UTF-8", "OK 1.\xff\n", true, std::nullopt},
        {"nothing, closed", "", true, std::nullopt},
        {"nothing, never answers", "", false, std::nullopt},
    };
    for (const auto& c : cas) {
        // A fresh folder per case gives each server its own socket path; serveur is declared after
        // it, so its thread is joined before the folder goes away.
        essai::DossierTemporaire dossier;
        const std::string chemin = dossier.chemin() + "/agent.sock";
        Serveur serveur(chemin, c.reponse, c.fermer);
        EXPECT_EQ(versionDuService(chemin), c.attendu) << c.nom;
        // Even replies that are rejected must follow a well-formed request line.
        EXPECT_EQ(serveur.terminer(), "ORVANE-AGENT/1 PING\n") << c.nom;
    }
    // The same replies, through the probe that the window's loop drives.
    for (const auto& c : cas) {
        essai::DossierTemporaire dossier;
        const std::string chemin = dossier.chemin() + "/agent.sock";
        Serveur serveur(chemin, c.reponse, c.fermer);
        const auto r = sonderSurBoucle(chemin);
        EXPECT_EQ(r.version, c.attendu) << c.nom;
        EXPECT_EQ(serveur.terminer(), "ORVANE-AGENT/1 PING\n") << c.nom;
        // Only the empty reply on a connection held open reaches this branch; ten ticks means the
        // 10 ms timer fired at least ten times, about 100 ms, while the probe waited.
        if (!c.fermer && c.reponse.empty()) {
            // A relay that never answers: the wait lasts its whole time-out,
            // and the loop goes on meanwhile.
            EXPECT_GE(r.tics, 10) << "the main loop stood still during the probe";
            // Printed rather than asserted, since the count beyond ten depends on the probe's
            // time-out and the machine.
            std::printf("[ figure   ] silent relay: %d ticks of 10 ms during the probe\n", r.tics);
        }
    }
}

TEST(Sonde, PersonneNEcoute) {
    essai::DossierTemporaire dossier;
    struct Cas {
        const char* nom;
        std::string chemin;
    };
    // The second path is longer than the 108 bytes a Unix socket address holds on Linux, whatever
    // the folder's own length.
    const Cas cas[] = {
        {"no socket file", dossier.chemin() + "/agent.sock"},
        {"socket path too long", dossier.chemin() + "/" + std::string(120, 'x')},
        {"empty path", ""},
    };
    // A socket file whose listener is gone.
    const std::string mort = dossier.chemin() + "/mort.sock";
    {
        // Binding creates the socket file; with no listen and the descriptor closed at the end of
        // the block, the file remains but a connect to it is refused.
        Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        auto a = adresseUnix(mort);
        ASSERT_EQ(::bind(s.get(), reinterpret_cast<const sockaddr*>(&*a), sizeof *a), 0);
    }
    for (const auto& c : cas) EXPECT_EQ(versionDuService(c.chemin), std::nullopt) << c.nom;
    EXPECT_EQ(versionDuService(mort), std::nullopt);
    // Each unreachable path must also finish through the loop, with no version.
    for (const auto& c : cas) EXPECT_EQ(sonderSurBoucle(c.chemin).version, std::nullopt) << c.nom;
    EXPECT_EQ(sonderSurBoucle(mort).version, std::nullopt);
}

// Everything after the first "OK " is kept verbatim, so a second space stays in the version, while
// a leading space or no space after OK rejects the line.
TEST(Sonde, VersionDeReponse) {
    EXPECT_EQ(versionDeReponse("OK 3.1"), "3.1");
    EXPECT_EQ(versionDeReponse("OK "), "");
    EXPECT_EQ(versionDeReponse("OK  1"), " 1");
    EXPECT_EQ(versionDeReponse("OK"), std::nullopt);
    EXPECT_EQ(versionDeReponse(" OK 1"), std::nullopt);
    EXPECT_EQ(versionDeReponse("ERR EIO"), std::nullopt);
    // A complete two-byte UTF-8 sequence is accepted; its lead byte alone is rejected as invalid.
    EXPECT_EQ(versionDeReponse("OK \xc3\xa9"), "\xc3\xa9");
    EXPECT_EQ(versionDeReponse("OK \xc3"), std::nullopt);
}

}  // namespace
