#pragma once
// One benchmark run: an OpenSSH agent, a plain byte relay and our service
// started side by side, the same scenarios through each, and the figures.

#include <cstdint>
#include <string>
#include <vector>

namespace Mesure {

// The scenarios, by the names the table and the targets use.
inline constexpr const char* listeUne = "list, one at a time";
inline constexpr const char* signatureUne = "sign ed25519, one at a time";
inline constexpr const char* liste64EnVol = "list, 64 in flight on 1 connection";
inline constexpr const char* connexions16 = "list, 16 connections at once";
inline constexpr const char* connexions64 = "list, 64 connections at once";
inline constexpr const char* tourniquet = "churn: connect, handshake, list, close";
inline constexpr const char* inondation = "list, full-duplex flood of 200,000";
inline constexpr std::uint64_t demandesInondation = 200000;

inline constexpr int nombreChemins = 3;  // direct, byte relay, our relay
inline const char* const nomsChemins[nombreChemins] = {"ssh-agent", "socat", "relay"};

struct Figures {
    double operationsParSeconde = 0;
    double p50Us = 0, p99Us = 0;
    // CPU per 10,000 operations, in ms: the relay process alone, and every
    // process of the path (client, relay, agent).
    double cpuRelaisMs = -1, cpuTotalMs = 0;
    std::uint64_t erreurs = 0;
    std::string premiereErreur;
};

struct Ligne {
    std::string scenario;
    Figures chemins[nombreChemins];
    // The relay's rate over direct's and over socat's, each the median of
    // the rounds' own ratios: the paths of one round run back to back, so a
    // slow spell of the machine moves a round's ratio less than its rates.
    double ratioDirect = 0, ratioOctets = 0;
};

struct Memoire {
    long inactifKo = -1, connexions64Ko = -1, connexions256Ko = -1, apresChargeKo = -1;
    // Just before one relaying connection whose client sends requests and
    // never reads, once the relay stopped reading it, and a while later.
    long avantSourdKo = -1, sourdKo = -1, sourdPlusTardKo = -1;
    // Shared libraries the service maps, and those of the window's toolkit
    // or of the updater's HTTP library among them (there should be none).
    int bibliotheques = 0;
    std::vector<std::string> interdites;
};

struct Rapport {
    std::vector<Ligne> lignes;
    Memoire memoire;
    std::string chargeAvant, chargeApres;  // /proc/loadavg
    double secondesParScenario = 0;
    int tours = 0;
};

struct Reglages {
    std::string service;  // the service executable
    double secondes = 3;  // per scenario and path, split over the rounds
    int tours = 3;        // rounds, the paths taking turns in each
};

// Runs everything as the current user in a scratch folder of its home, and
// stops whatever it started. False, with the reason on standard error, when
// something could not be set up.
bool executer(const Reglages& reglages, Rapport& rapport);

}  // namespace Mesure
