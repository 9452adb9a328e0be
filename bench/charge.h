#pragma once
// The load engine: many connections driven from one thread with epoll, so
// that the generator costs little next to what it measures.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/cible.h"
#include "bench/trames.h"

namespace Charge {

struct Scenario {
    int connexions = 1;  // open at once
    int profondeur = 1;  // requests in flight on each connection
    Trames::Octets demande;
    std::uint8_t typeReponse = Message::reponseIdentites;
};

struct Resultat {
    std::uint64_t operations = 0;
    double secondes = 0;
    std::vector<std::uint64_t> latencesNs;  // one per operation
    std::uint64_t erreurs = 0;
    std::string premiereErreur;

    void fusionner(Resultat&& autre);
};

// Opens the connections (not timed), keeps every one `profondeur` requests
// deep until the time is up, then lets the answers in flight come back.
Resultat charger(const Cible& cible, const Scenario& scenario, std::chrono::nanoseconds duree);

// Connect (and handshake), one request, its answer, close; again and again,
// one connection at a time, until the time is up or `maximum` rounds.
Resultat tourner(const Cible& cible, const Scenario& scenario, std::chrono::nanoseconds duree,
                 std::uint64_t maximum = UINT64_MAX);

// One connection (opened untimed) driven full duplex: a thread writes n
// requests without waiting for any answer while this one reads the answers
// as they come; timed until the last answer. No per-operation latency.
Resultat inonder(const Cible& cible, const Scenario& scenario, std::uint64_t n);

// Percentile p (0..1) of the latencies, in microseconds.
double centile(std::vector<std::uint64_t>& latencesNs, double p);

}  // namespace Charge
