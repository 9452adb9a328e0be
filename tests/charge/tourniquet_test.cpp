// 100,000 connections in churn, of every short kind a client can make, from
// several processes at once: the service ends with the descriptors and
// threads it had before.

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <grp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/socket.h"
#include "tests/charge/service_charge.h"

using namespace essai;

namespace {

constexpr long connexionsTotales = 100'000;
// Full verifications cost a little over a millisecond each: a share of the
// churn, the rest spread over every other path a connection can take.
constexpr long toursVerifies = 2'000;
constexpr int ouvriers = 4;

// One short-lived connection, as an unsigned client of the same user makes
// it, and the reply expected ("" when the client leaves before any).
struct Geste {
    std::string_view envoi;
    bool fermerAussitot;
    std::string_view reponse;
};

// Taken in turn; a refused CONNECT runs the whole verification on an
// unsigned executable.
constexpr Geste gestes[] = {
    {"", true, ""},
    {"ORVANE-AGENT/1 PING\n", false, "OK 1.0.0\n"},
    {"", true, ""},
    {"BONJOUR\n", false, "ERR BAD_REQUEST\n"},
    {"ORVANE-AG", true, ""},
    {"", true, ""},
    {"ORVANE-AGENT/1 PING\n", false, "OK 1.0.0\n"},
    {"ORVANE-AGENT/1 CONNECT /nulle/part.sock\n", false, "ERR REFUSED\n"},
    {"ORVANE-AGENT/2 PING\n", false, "ERR VERSION\n"},
    {"ORVANE-AGENT/1", true, ""},
};

std::string lireJusquALaFin(int fd) {
    std::string recu;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return recu + "<time-out>";
        char tampon[256];
        ssize_t n = ::read(fd, tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return recu;
        recu.append(tampon, std::size_t(n));
    }
}

// A worker process as the bac's user; its exit status counts the replies
// that were not the expected ones (capped), 0 when all were.
pid_t lancerOuvrier(uid_t uid, const std::string& socket, long n, long debut) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
        ::_exit(100);
    // Readable through /proc by the service, as a real client would be, so a
    // refused CONNECT goes through the whole verification.
    ::prctl(PR_SET_DUMPABLE, 1);
    auto adresse = adresseUnix(socket);
    int fautes = 0;
    for (long i = 0; i < n; ++i) {
        const Geste& g = gestes[std::size_t(debut + i) % std::size(gestes)];
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*adresse), sizeof *adresse) != 0) {
            ++fautes;
            continue;
        }
        if (!g.envoi.empty()) ecrireTout(fd.get(), g.envoi);
        if (g.fermerAussitot) continue;
        if (lireJusquALaFin(fd.get()) != g.reponse) ++fautes;
    }
    ::_exit(fautes > 99 ? 99 : fautes);
}

}  // namespace

TEST_F(ServiceEnCharge, CentMilleConnexionsSansFuite) {
    Fd ping = connecterComme(bac.uid(), bac.socket());
    ASSERT_EQ(echanger(ping.get(), "ORVANE-AGENT/1 PING\n"), "OK 1.0.0\n");
    const Etat repos = auRepos();
    ASSERT_EQ(repos.filsConnexion, 0) << decrire(repos);

    const long parOuvrier = (connexionsTotales - toursVerifies) / ouvriers;
    std::vector<pid_t> pids;
    for (int k = 0; k < ouvriers; ++k) pids.push_back(lancerOuvrier(bac.uid(), bac.socket(), parOuvrier, k * 3));
    std::string sortie;
    EXPECT_TRUE(generateur.tourner(socketAgent, toursVerifies, sortie)) << sortie;
    for (pid_t pid : pids) {
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
            << "unexpected replies: " << (WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    }
    EXPECT_EQ(toursVerifies + parOuvrier * ouvriers, connexionsTotales);

    Etat apres = attendreEtat(service.pid(), repos);
    EXPECT_EQ(apres, repos) << "before: " << decrire(repos) << "; after: " << decrire(apres);
    // Threads kept for the next connections are few, and go once idle.
    EXPECT_GE(apres.filsEnReserve, 1) << decrire(apres);
    EXPECT_LE(apres.filsEnReserve, 16) << decrire(apres);
    Fd encore = connecterComme(bac.uid(), bac.socket());
    EXPECT_EQ(echanger(encore.get(), "ORVANE-AGENT/1 PING\n"), "OK 1.0.0\n");
    encore.reset();
    Etat vide = repos;
    for (int i = 0; i < 300 && (vide = etatDe(service.pid())).filsEnReserve != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(vide.filsEnReserve, 0) << decrire(vide);
    EXPECT_EQ(vide, repos) << decrire(vide);
}
