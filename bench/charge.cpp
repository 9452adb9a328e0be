/*
 * Drives load against a Cible and gathers operation counts, nanosecond latencies and the first
 * error's text into a Resultat. charger keeps a fixed number of requests in flight on each of
 * several connections, sending as many new ones as answers arrive, and stops refilling once the
 * time is up. tourner opens a fresh connection per request. inonder pipelines n requests on one
 * connection, with a writer thread sending while the calling thread counts answers. Frames are cut
 * by Trames::tailleTrame, whose zero means no whole frame yet and whose empty result means a bad
 * length.
 */
#include "bench/charge.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>

#include "app/socket.h"

namespace Charge {

namespace {

constexpr std::size_t tailleLecture = 65536;
constexpr int delaiReponseMs = 10000;
// After the time is up, how long answers still in flight may take.
constexpr auto delaiVidange = std::chrono::seconds(10);

std::uint64_t maintenantNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic nanoseconds, so changes to the wall clock cannot bend measured durations.
    return std::uint64_t(ts.tv_sec) * 1'000'000'000u + std::uint64_t(ts.tv_nsec);
}

struct Connexion {
    Fd fd;
    std::vector<std::uint8_t> recu;
    std::deque<std::uint64_t> envois;  // send time of each request in flight
};

void noterErreur(Resultat& r, const std::string& quoi) {
    // Only the first error's text is kept; later errors are only counted.
    if (r.erreurs++ == 0) r.premiereErreur = quoi;
}

// Sends n copies of the request in one write.
bool envoyer(Connexion& c, const Trames::Octets& demande, int n) {
    std::vector<std::uint8_t> lot;
    lot.reserve(demande.size() * std::size_t(n));
    for (int i = 0; i < n; ++i) lot.insert(lot.end(), demande.begin(), demande.end());
    // All n copies share one send time, taken before the write, so their latencies include waiting
    // behind one another.
    std::uint64_t t = maintenantNs();
    for (int i = 0; i < n; ++i) c.envois.push_back(t);
    return ecrireTout(c.fd.get(), std::span<const std::uint8_t>(lot));
}

// Takes the whole answers off c.recu; how many, or -1 on a broken stream.
int prendreReponses(Connexion& c, const Scenario& s, Resultat& r) {
    std::size_t debut = 0;
    int n = 0;
    for (;;) {
        // debut walks past each whole answer, and the consumed bytes are erased once, after the
        // loop.
        auto reste = std::span<const std::uint8_t>(c.recu).subspan(debut);
        auto taille = Trames::tailleTrame(reste);
        if (!taille) {
            noterErreur(r, "answer with a length out of range");
            return -1;
        }
        if (*taille == 0) break;
        // More answers than sends means the stream is out of step, so the connection is given up.
        if (c.envois.empty()) {
            noterErreur(r, "answer without a request");
            return -1;
        }
        // A wrong type counts as an error, yet it still consumes its request and records a
        // latency.
        if (reste[Trames::enTete] != s.typeReponse) noterErreur(r, "answer of type " + std::to_string(reste[4]));
        // Answers are matched to sends in order, oldest first.
        r.latencesNs.push_back(maintenantNs() - c.envois.front());
        c.envois.pop_front();
        ++r.operations;
        ++n;
        debut += *taille;
    }
    c.recu.erase(c.recu.begin(), c.recu.begin() + std::ptrdiff_t(debut));
    return n;
}

// Reads one whole frame from a blocking socket.
bool lireTrame(int fd, std::vector<std::uint8_t>& trame) {
    trame.clear();
    std::uint8_t tampon[4096];
    for (;;) {
        auto taille = Trames::tailleTrame(trame);
        if (!taille) return false;
        // The frame must fill the buffer exactly, so a read that brought bytes beyond the first
        // answer fails the round.
        if (*taille != 0) return *taille == trame.size();
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, delaiReponseMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = ::read(fd, tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        trame.insert(trame.end(), tampon, tampon + n);
    }
}

}  // namespace

void Resultat::fusionner(Resultat&& autre) {
    operations += autre.operations;
    // Seconds are summed, so merging runs that overlapped in time gives their total time, not the
    // elapsed time.
    secondes += autre.secondes;
    latencesNs.insert(latencesNs.end(), autre.latencesNs.begin(), autre.latencesNs.end());
    // The first error text seen across merges is the one kept.
    if (erreurs == 0 && autre.erreurs != 0) premiereErreur = autre.premiereErreur;
    erreurs += autre.erreurs;
}

Resultat charger(const Cible& cible, const Scenario& s, std::chrono::nanoseconds duree) {
    Resultat r;
    std::vector<Connexion> connexions(std::size_t(s.connexions));
    for (auto& c : connexions) {
        std::string erreur;
        c.fd = cible.ouvrir(erreur);
        // One failed open abandons the run before any request is sent, leaving secondes at 0.
        if (!c.fd) {
            noterErreur(r, erreur);
            return r;
        }
    }
    Fd ep(::epoll_create1(EPOLL_CLOEXEC));
    for (std::size_t i = 0; i < connexions.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The event carries the connection's index, so the loop below finds the connection without
        // a search.
        ev.data.u64 = i;
        ::epoll_ctl(ep.get(), EPOLL_CTL_ADD, connexions[i].fd.get(), &ev);
    }
    // Room for 1048576 latencies before the vector has to grow.
    r.latencesNs.reserve(1 << 20);
    std::vector<std::uint8_t> lecture(tailleLecture);
    std::vector<epoll_event> evenements(connexions.size());

    const std::uint64_t debut = maintenantNs();
    const std::uint64_t fin = debut + std::uint64_t(duree.count());
    // vidange stays 0 until the first wake-up at or after fin, then holds the drain deadline. Once
    // it is set, answers are no longer replaced by new requests.
    std::uint64_t vidange = 0;
    std::size_t enVol = 0;
    for (auto& c : connexions) {
        if (!envoyer(c, s.demande, s.profondeur)) {
            noterErreur(r, "write failed");
            return r;
        }
        enVol += std::size_t(s.profondeur);
    }
    while (enVol > 0) {
        int n = ::epoll_wait(ep.get(), evenements.data(), int(evenements.size()), delaiReponseMs);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            noterErreur(r, "no answer for 10 s");
            break;
        }
        const std::uint64_t t = maintenantNs();
        // Example: with fin at 5 s, a wake-up at 5.2 s sets vidange to 15.2 s, and any wake-up
        // after that ends the run with an error.
        if (t >= fin && vidange == 0) vidange = t + std::uint64_t(std::chrono::nanoseconds(delaiVidange).count());
        if (vidange != 0 && t >= vidange) {
            noterErreur(r, "answers still missing after the time was up");
            break;
        }
        for (int i = 0; i < n; ++i) {
            Connexion& c = connexions[evenements[i].data.u64];
            // One read of up to 65536 bytes per ready connection; level-triggered epoll reports
            // the connection again while more remains.
            ssize_t lu = ::read(c.fd.get(), lecture.data(), lecture.size());
            if (lu < 0 && errno == EINTR) continue;
            if (lu <= 0) {
                noterErreur(r, lu == 0 ? "connection closed by the peer" : std::strerror(errno));
                return r;
            }
            c.recu.insert(c.recu.end(), lecture.begin(), lecture.begin() + lu);
            int recues = prendreReponses(c, s, r);
            if (recues < 0) return r;
            enVol -= std::size_t(recues);
            // Once the time is up the connections only drain.
            if (recues > 0 && vidange == 0) {
                if (!envoyer(c, s.demande, recues)) {
                    noterErreur(r, "write failed");
                    return r;
                }
                enVol += std::size_t(recues);
            }
        }
    }
    // The measured time includes the drain.
    r.secondes = double(maintenantNs() - debut) / 1e9;
    return r;
}

Resultat tourner(const Cible& cible, const Scenario& s, std::chrono::nanoseconds duree, std::uint64_t maximum) {
    Resultat r;
    r.latencesNs.reserve(1 << 18);
    std::vector<std::uint8_t> trame;
    const std::uint64_t debut = maintenantNs();
    const std::uint64_t fin = debut + std::uint64_t(duree.count());
    // A failed open or exchange still uses up a round, so operations can fall short of maximum.
    for (std::uint64_t tour = 0; tour < maximum && maintenantNs() < fin; ++tour) {
        const std::uint64_t t0 = maintenantNs();
        std::string erreur;
        Fd fd = cible.ouvrir(erreur);
        if (!fd) {
            noterErreur(r, erreur);
            continue;
        }
        if (!ecrireTout(fd.get(), std::span<const std::uint8_t>(s.demande)) || !lireTrame(fd.get(), trame)) {
            noterErreur(r, "no answer");
            continue;
        }
        if (trame[Trames::enTete] != s.typeReponse) noterErreur(r, "answer of type " + std::to_string(trame[4]));
        // The socket is closed before the clock is read, so a round's latency covers opening, one
        // exchange and closing.
        fd.reset();
        r.latencesNs.push_back(maintenantNs() - t0);
        ++r.operations;
    }
    r.secondes = double(maintenantNs() - debut) / 1e9;
    return r;
}

Resultat inonder(const Cible& cible, const Scenario& s, std::uint64_t n) {
    Resultat r;
    std::string erreur;
    Fd fd = cible.ouvrir(erreur);
    if (!fd) {
        noterErreur(r, erreur);
        return r;
    }
    // Example: n = 10000 is written as 4096, 4096 and 1808 copies, all taken from one prebuilt
    // batch.
    constexpr std::uint64_t parLot = 4096;
    std::vector<std::uint8_t> lot;
    lot.reserve(s.demande.size() * parLot);
    for (std::uint64_t i = 0; i < parLot; ++i) lot.insert(lot.end(), s.demande.begin(), s.demande.end());
    std::vector<std::uint8_t> lecture(tailleLecture), recu;

    const std::uint64_t debut = maintenantNs();
    // The writer only writes and this thread only reads; the writer stops quietly at its first
    // failed write.
    std::thread ecrivain([&] {
        for (std::uint64_t envoyees = 0; envoyees < n;) {
            const std::uint64_t k = std::min(parLot, n - envoyees);
            if (!ecrireTout(fd.get(), std::span<const std::uint8_t>(lot).first(k * s.demande.size()))) return;
            envoyees += k;
        }
    });
    std::size_t pris = 0;
    while (r.operations < n) {
        pollfd p{fd.get(), POLLIN, 0};
        int k = ::poll(&p, 1, delaiReponseMs);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            noterErreur(r, "no answer for 10 s");
            break;
        }
        ssize_t lu = ::read(fd.get(), lecture.data(), lecture.size());
        if (lu < 0 && errno == EINTR) continue;
        if (lu <= 0) {
            noterErreur(r, lu == 0 ? "connection closed by the peer" : std::strerror(errno));
            break;
        }
        recu.insert(recu.end(), lecture.begin(), lecture.begin() + lu);
        bool rompu = false;
        for (;;) {
            // pris marks where the next unparsed frame starts in recu, and it returns to 0 after
            // the erase.
            auto taille = Trames::tailleTrame(std::span<const std::uint8_t>(recu).subspan(pris));
            if (!taille) {
                noterErreur(r, "answer with a length out of range");
                rompu = true;
                break;
            }
            if (*taille == 0) break;
            if (recu[pris + Trames::enTete] != s.typeReponse)
                noterErreur(r, "answer of type " + std::to_string(recu[pris + Trames::enTete]));
            pris += *taille;
            ++r.operations;
        }
        recu.erase(recu.begin(), recu.begin() + std::ptrdiff_t(pris));
        pris = 0;
        if (rompu) break;
    }
    r.secondes = double(maintenantNs() - debut) / 1e9;
    // A writer stuck behind a stalled path is let go by shutting the socket.
    if (r.operations < n) ::shutdown(fd.get(), SHUT_RDWR);
    ecrivain.join();
    return r;
}

double centile(std::vector<std::uint64_t>& latencesNs, double p) {
    if (latencesNs.empty()) return 0;
    // The index is found by truncation and clamped to the last element: with 10 samples, p = 0.5
    // picks index 5 and p = 1.0 picks index 9.
    std::size_t k = std::min(latencesNs.size() - 1, std::size_t(p * double(latencesNs.size())));
    // Reorders the caller's vector in place; only element k is sure to be in its sorted position.
    std::nth_element(latencesNs.begin(), latencesNs.begin() + std::ptrdiff_t(k), latencesNs.end());
    // Returned in microseconds.
    return double(latencesNs[k]) / 1000.0;
}

}  // namespace Charge
