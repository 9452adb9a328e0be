// The service process facing clients and agents that misbehave: the cap with
// every slot relaying, a declared length of 0xFFFFFFFF, a peer gone in the
// middle of a frame, and writes to peers that no longer read.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/charge/espion.h"
#include "tests/charge/service_charge.h"

using namespace essai;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Freed memory waits in the sanitizer's quarantine, and its shadow grows with
// it: the resident size says nothing about the service's own buffers there.
constexpr bool memoireMesurable = false;
#else
constexpr bool memoireMesurable = true;
#endif

constexpr std::size_t relaisMax = 256;
constexpr std::size_t octetsInondation = 8u << 20;
// What the kernel may take into socket buffers once the relay stopped reading.
constexpr std::size_t octetsTamponsMax = 2u << 20;
constexpr long croissanceMaxKo = 1024;
constexpr int relaisParLot = 16;

const Octets longueurEnorme{0xff, 0xff, 0xff, 0xff};

// Writes up to n bytes, bloc after bloc, without blocking for long; how many
// the kernel accepted before the peer stopped reading or went away.
std::size_t inonder(int fd, std::size_t n, const Octets& bloc = Octets(65536, 0x41)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t fait = 0;
    while (fait < n) {
        // Resumes inside the block where a short write stopped, so that
        // frames stay whole.
        const std::size_t dans = fait % bloc.size();
        ssize_t r = ::send(fd, bloc.data() + dans, std::min(bloc.size() - dans, n - fait), MSG_NOSIGNAL);
        if (r > 0) {
            fait += std::size_t(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 2000) == 1) continue;
        }
        break;
    }
    return fait;
}

// A child process of the test, killed and reaped however the test ends.
struct Tuer {
    pid_t pid;
    // Reaps it once it has ended by itself; its pid is then nobody's to kill.
    void attendre() {
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Tuer() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// True once the peer has closed its end, even for a socket that no longer reads.
bool pairParti(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 10000) == 1 && (p.revents & (POLLRDHUP | POLLHUP));
}

}  // namespace

TEST_F(ServiceEnCharge, PlafondAvecChaqueRelaisOuvert) {
    const Etat repos = auRepos();
    Espion espion(service.pid(), bac.racine());
    ASSERT_TRUE(espion.attache());

    auto relais = generateur.relais(socketAgent, int(relaisMax));
    ASSERT_EQ(relais.size(), relaisMax);
    for (auto& r : relais) verifierListe(r.get());
    const Etat plein = etat();
    EXPECT_EQ(plein.filsConnexion, int(relaisMax));
    EXPECT_EQ(plein.descripteurs, repos.descripteurs + 2 * int(relaisMax)) << "a client and an agent socket each";

    Fd deTrop = connecterComme(bac.uid(), bac.socket());
    EXPECT_EQ(lireTout(deTrop.get(), 5s), "ERR BUSY\n");
    // The refusal written to a client that no longer reads.
    Fd sourd = connecterComme(bac.uid(), bac.socket());
    ASSERT_EQ(::shutdown(sourd.get(), SHUT_RD), 0);
    EXPECT_TRUE(pairParti(sourd.get()));
    for (auto& r : relais) verifierListe(r.get());

    relais.clear();
    const Etat apres = attendreEtat(service.pid(), repos);
    EXPECT_EQ(apres, repos) << "before: " << decrire(repos) << "; after: " << decrire(apres);
    Fd encore = relaisVersAgent();
    ASSERT_TRUE(encore);
    verifierListe(encore.get());
    EXPECT_EQ(espion.sigpipes(), "");
}

// The cap's message comes once per saturation: not again while the count
// stays at half the cap or above, again once it has fallen below. The held
// connections relay, so no handshake deadline ends any of them meanwhile.
TEST_F(ServiceEnCharge, PlafondSignaleUneFoisParSaturation) {
    const std::string plafond = "plafond de 256 connexions atteint : ERR BUSY";
    auto occurrences = [&] {
        const std::string j = service.journal();
        std::size_t n = 0;
        for (std::size_t i = j.find(plafond); i != std::string::npos; i = j.find(plafond, i + 1)) ++n;
        return n;
    };
    std::vector<Fd> tenus;
    auto remplir = [&] {
        auto nouveaux = generateur.relais(socketAgent, int(relaisMax - tenus.size()));
        ASSERT_EQ(nouveaux.size(), relaisMax - tenus.size());
        for (auto& r : nouveaux) tenus.push_back(std::move(r));
    };
    auto refuse = [&] {
        Fd deTrop = connecterComme(bac.uid(), bac.socket());
        return lireTout(deTrop.get(), 5s) == "ERR BUSY\n";
    };
    auto garder = [&](std::size_t n) {
        tenus.resize(n);
        ASSERT_EQ(auRepos(int(n)).filsConnexion, int(n));
    };

    remplir();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(refuse());
    EXPECT_EQ(occurrences(), 1u) << service.journal();

    ASSERT_NO_FATAL_FAILURE(garder(relaisMax / 2));
    remplir();
    EXPECT_TRUE(refuse());
    EXPECT_EQ(occurrences(), 1u) << service.journal();

    ASSERT_NO_FATAL_FAILURE(garder(relaisMax / 2 - 1));
    remplir();
    EXPECT_TRUE(refuse());
    for (int i = 0; i < 500 && occurrences() < 2; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(occurrences(), 2u) << service.journal();

    tenus.clear();
    ASSERT_EQ(auRepos().filsConnexion, 0);
    Fd encore = relaisVersAgent();
    ASSERT_TRUE(encore);
    verifierListe(encore.get());
}

TEST_F(ServiceEnCharge, LongueurEnormeFermeLeRelaisSansMemoire) {
    const Etat repos = auRepos();
    // One batch of relays, each sent 0xFFFFFFFF and then a flood, from one side.
    auto lot = [&](bool depuisClient) {
        auto clients = generateur.relais(fauxAgent(), relaisParLot);
        ASSERT_EQ(clients.size(), std::size_t(relaisParLot));
        for (auto& client : clients) {
            Fd agentCote = accepterAgent();
            ASSERT_TRUE(agentCote);
            const int emetteur = depuisClient ? client.get() : agentCote.get();
            const int recepteur = depuisClient ? agentCote.get() : client.get();
            ASSERT_TRUE(envoyer(emetteur, longueurEnorme));
            const std::size_t acceptes = inonder(emetteur, octetsInondation);
            Fin cote = attendreFin(recepteur);
            EXPECT_TRUE(cote.fermee) << "the relay must close at once";
            EXPECT_TRUE(cote.recu.empty()) << "nothing of the frame is passed on";
            EXPECT_TRUE(attendreFin(emetteur).fermee);
            EXPECT_LT(acceptes, octetsTamponsMax) << "the relay stopped reading after the length";
        }
    };
    // Every code path warmed once, then the peak must not move.
    lot(true);
    lot(false);
    const long pic = memoireKo(service.pid(), "VmHWM");
    for (int i = 0; i < 3; ++i) {
        lot(true);
        lot(false);
    }
    const long picApres = memoireKo(service.pid(), "VmHWM");
    if (memoireMesurable) {
        EXPECT_LE(picApres - pic, croissanceMaxKo) << pic << " KiB, then " << picApres << " KiB";
    }
    EXPECT_TRUE(service.attendreJournal("trame trop longue, relais ferme, pid ")) << service.journal();
    const Etat apres = attendreEtat(service.pid(), repos);
    EXPECT_EQ(apres, repos) << "before: " << decrire(repos) << "; after: " << decrire(apres);
}

// A client that sends key-list requests without end and never reads the
// answers: once they back up, its relay stops reading it and holds no more
// than its bounded output meanwhile, the other relays go on, and closing
// that client ends its relay alone.
TEST_F(ServiceEnCharge, ClientQuiNeLitJamaisBorneSonRelais) {
    Fd survivant = relaisVersAgent();
    ASSERT_TRUE(survivant);
    verifierListe(survivant.get());
    const Etat avant = auRepos(1);
    ASSERT_EQ(avant.filsConnexion, 1) << decrire(avant);
    const Octets demandes = [] {
        Octets o;
        while (o.size() + demandeListe.size() <= 65536) o.insert(o.end(), demandeListe.begin(), demandeListe.end());
        return o;
    }();
    const long pic = memoireKo(service.pid(), "VmHWM");

    Fd client = relaisVersAgent();
    ASSERT_TRUE(client);
    const std::size_t acceptes = inonder(client.get(), octetsInondation, demandes);
    EXPECT_LT(acceptes, octetsInondation) << "the relay went on reading a client that reads nothing";
    // Still stalled a while later, and still holding its memory only.
    std::this_thread::sleep_for(500ms);
    const long picPendant = memoireKo(service.pid(), "VmHWM");
    if (memoireMesurable) {
        EXPECT_LE(picPendant - pic, croissanceMaxKo) << pic << " KiB, then " << picPendant << " KiB";
    }
    verifierListe(survivant.get());
    EXPECT_EQ(etat().filsConnexion, 2);

    client.reset();
    const Etat apres = attendreEtat(service.pid(), avant);
    EXPECT_EQ(apres, avant) << "before: " << decrire(avant) << "; after: " << decrire(apres);
    verifierListe(survivant.get());
}

TEST_F(ServiceEnCharge, CoupureAuMilieuDUneTrameNeFermeQueSonRelais) {
    Fd survivant = relaisVersAgent();
    ASSERT_TRUE(survivant);
    verifierListe(survivant.get());
    // The survivor counts for one thread and two descriptors throughout.
    const Etat avant = auRepos(1);
    ASSERT_EQ(avant.filsConnexion, 1) << decrire(avant);
    // 15 bytes of a frame that declares 100.
    const Octets debutDeTrame{0, 0, 0, 100, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

    struct Cas {
        const char* nom;
        std::function<void(Fd& client)> couper;  // leaves in the middle of a frame
        bool clientAttendLaFin;
    };
    const Cas cas[] = {
        {"an agent that dies mid-frame",
         [&](Fd& client) {
             int tube[2];
             ASSERT_EQ(::pipe2(tube, O_CLOEXEC), 0);
             Fd lecture(tube[0]), ecriture(tube[1]);
             pid_t faux = ::fork();
             ASSERT_GE(faux, 0);
             if (faux == 0) {
                 ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                 lecture.reset();
                 Fd a = accepterAgent();
                 std::uint8_t demande[5];
                 if (!a || ::recv(a.get(), demande, sizeof demande, MSG_WAITALL) != 5) ::_exit(1);
                 envoyer(a.get(), debutDeTrame);
                 (void)!::write(ecriture.get(), "x", 1);
                 for (;;) ::pause();
             }
             ecriture.reset();
             Tuer mort{faux};
             ASSERT_TRUE(envoyer(client.get(), demandeListe));
             char octet;
             pollfd p{lecture.get(), POLLIN, 0};
             EXPECT_EQ(::poll(&p, 1, 10000), 1);
             EXPECT_EQ(::read(lecture.get(), &octet, 1), 1) << "the fake agent never sent its half frame";
         },
         true},
        {"a client that closes mid-frame",
         [&](Fd& client) {
             Fd a = accepterAgent();
             ASSERT_TRUE(a);
             Octets requete = debutDeTrame;
             requete[4] = 11;
             ASSERT_TRUE(envoyer(client.get(), requete));
             client.reset();
             Fin fin = attendreFin(a.get());
             EXPECT_TRUE(fin.fermee);
             EXPECT_TRUE(fin.recu.empty()) << "half a frame never reaches the agent";
         },
         false},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        auto fds = generateur.relais(fauxAgent(), 1);
        ASSERT_EQ(fds.size(), 1u);
        c.couper(fds.front());
        if (c.clientAttendLaFin) {
            Fin fin = attendreFin(fds.front().get());
            EXPECT_TRUE(fin.fermee);
            EXPECT_TRUE(fin.recu.empty()) << "half a frame never reaches the client";
        }
        fds.clear();
        const Etat apres = attendreEtat(service.pid(), avant);
        EXPECT_EQ(apres, avant) << "before: " << decrire(avant) << "; after: " << decrire(apres);
        verifierListe(survivant.get());
    }
}

TEST_F(ServiceEnCharge, AucuneEcritureVersUnPairPartiNeLeveSigpipe) {
    // The spy sees a SIGPIPE even when its target ignores it.
    {
        int paire[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paire), 0);
        Fd ecrivain(paire[0]);
        ::close(paire[1]);
        int tube[2];
        ASSERT_EQ(::pipe2(tube, O_CLOEXEC), 0);
        Fd lecture(tube[0]), ecriture(tube[1]);
        pid_t temoin = ::fork();
        ASSERT_GE(temoin, 0);
        if (temoin == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ecriture.reset();
            ::signal(SIGPIPE, SIG_IGN);
            char go;
            (void)!::read(lecture.get(), &go, 1);
            (void)!::write(ecrivain.get(), "x", 1);
            ::_exit(0);
        }
        {
            lecture.reset();
            Tuer fin{temoin};
            Espion espion(temoin, bac.racine());
            ASSERT_TRUE(espion.attache());
            (void)!::write(ecriture.get(), "g", 1);
            fin.attendre();
            EXPECT_NE(espion.sigpipes(), "") << "the spy cannot see an ignored SIGPIPE: this test proves nothing";
        }
    }

    const Etat repos = auRepos();
    Espion espion(service.pid(), bac.racine());
    ASSERT_TRUE(espion.attache());
    struct Cas {
        const char* nom;
        std::function<void()> jouer;  // returns once the service wrote to the departed peer
    };
    const Cas cas[] = {
        {"a request forwarded to an agent that no longer reads",
         [&] {
             auto fds = generateur.relais(fauxAgent(), 1);
             ASSERT_EQ(fds.size(), 1u);
             Fd a = accepterAgent();
             ASSERT_EQ(::shutdown(a.get(), SHUT_RD), 0);
             ASSERT_TRUE(envoyer(fds[0].get(), demandeListe));
             EXPECT_TRUE(attendreFin(fds[0].get()).fermee);
         }},
        {"an agent frame passed to a client that no longer reads",
         [&] {
             auto fds = generateur.relais(fauxAgent(), 1);
             ASSERT_EQ(fds.size(), 1u);
             Fd a = accepterAgent();
             ASSERT_EQ(::shutdown(fds[0].get(), SHUT_RD), 0);
             ASSERT_TRUE(envoyer(a.get(), {0, 0, 0, 1, 12}));
             EXPECT_TRUE(attendreFin(a.get()).fermee);
         }},
        {"a refusal answered at once to a client that no longer reads",
         [&] {
             auto fds = generateur.relais(fauxAgent(), 1);
             ASSERT_EQ(fds.size(), 1u);
             Fd a = accepterAgent();
             ASSERT_EQ(::shutdown(fds[0].get(), SHUT_RD), 0);
             ASSERT_TRUE(envoyer(fds[0].get(), {0, 0, 0, 1, 19}));
             EXPECT_TRUE(attendreFin(a.get()).fermee);
         }},
        {"a handshake reply to a client that no longer reads",
         [&] {
             Fd fd = connecterComme(bac.uid(), bac.socket());
             ASSERT_TRUE(fd);
             ASSERT_EQ(::shutdown(fd.get(), SHUT_RD), 0);
             ASSERT_TRUE(envoyer(fd.get(), {'O', 'R', 'V', 'A', 'N', 'E', '-', 'A', 'G', 'E', 'N', 'T', '/', '1', ' ',
                                            'P', 'I', 'N', 'G', '\n'}));
             EXPECT_TRUE(pairParti(fd.get()));
         }},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        c.jouer();
        const Etat apres = attendreEtat(service.pid(), repos);
        EXPECT_EQ(apres, repos) << "before: " << decrire(repos) << "; after: " << decrire(apres);
    }
    EXPECT_EQ(espion.sigpipes(), "");
    EXPECT_TRUE(service.vivant());
}
