// The load generator of the relay, signed like the Orvane main application
// so that the relay serves it (the relay verifies this very process).
//
//   OrvaneBanc mesurer SERVICE [SECONDS [ROUNDS]]
//       the benchmark: ssh-agent directly, through socat and through the
//       service, side by side; prints the table
//   OrvaneBanc remettre HANDOVER AGENT N
//       opens N relaying connections to AGENT and hands each, verified and
//       ready for frames, to the process listening on the HANDOVER socket
//   OrvaneBanc tourner AGENT N
//       N rounds of connect, handshake, one key list, close
//   OrvaneBanc charger AGENT CONNECTIONS IN_FLIGHT SECONDS
//       key lists through the relay for a while, on CONNECTIONS connections
//       with IN_FLIGHT requests each (one scenario alone, to profile it)

#include <signal.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/commun.h"
#include "app/socket.h"
#include "bench/charge.h"
#include "bench/cible.h"
#include "bench/mesure.h"
#include "bench/rapport.h"
#include "bench/trames.h"
#include "platform/fd.h"

namespace {

int mesurer(int argc, char** argv) {
    Mesure::Reglages reglages;
    reglages.service = argv[2];
    if (argc > 3) reglages.secondes = std::atof(argv[3]);
    if (argc > 4) reglages.tours = std::atoi(argv[4]);
    if (reglages.secondes <= 0 || reglages.tours <= 0) return 2;
    Mesure::Rapport rapport;
    if (!Mesure::executer(reglages, rapport)) return 1;
    std::fputs(Rapport::tableau(rapport).c_str(), stdout);
    return 0;
}

int remettre(const std::string& remise, const std::string& agent, long n) {
    Fd canal(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!canal || connecterUnix(canal.get(), remise) != 0) {
        std::perror("OrvaneBanc: handover socket");
        return 1;
    }
    const Cible relais{Cible::Sorte::relais, Commun::cheminSocket(), agent};
    for (long i = 0; i < n; ++i) {
        std::string erreur;
        Fd fd = relais.ouvrir(erreur);
        if (!fd) {
            std::fprintf(stderr, "OrvaneBanc: connection %ld: %s\n", i + 1, erreur.c_str());
            return 1;
        }
        if (const int brut = fd.get(); !envoyerDescripteurs(canal.get(), std::span(&brut, 1))) {
            std::perror("OrvaneBanc: handover");
            return 1;
        }
    }
    return 0;
}

int tourner(const std::string& agent, long n) {
    const Cible relais{Cible::Sorte::relais, Commun::cheminSocket(), agent};
    Charge::Scenario s{1, 1, Trames::liste()};
    auto r = Charge::tourner(relais, s, std::chrono::hours(1), std::uint64_t(n));
    std::printf("%llu rounds, %llu errors\n", (unsigned long long)r.operations, (unsigned long long)r.erreurs);
    if (r.erreurs) std::fprintf(stderr, "OrvaneBanc: first error: %s\n", r.premiereErreur.c_str());
    return r.erreurs == 0 && r.operations == std::uint64_t(n) ? 0 : 1;
}

int usage();

int charger(const std::string& agent, int connexions, int profondeur, double secondes) {
    if (connexions <= 0 || profondeur <= 0 || secondes <= 0) return usage();
    const Cible relais{Cible::Sorte::relais, Commun::cheminSocket(), agent};
    Charge::Scenario s{connexions, profondeur, Trames::liste()};
    auto r = Charge::charger(relais, s, std::chrono::nanoseconds(std::int64_t(secondes * 1e9)));
    std::printf("%.0f operations per second, %llu errors\n", r.secondes > 0 ? double(r.operations) / r.secondes : 0.0,
                (unsigned long long)r.erreurs);
    if (r.erreurs) std::fprintf(stderr, "OrvaneBanc: first error: %s\n", r.premiereErreur.c_str());
    return r.erreurs == 0 ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: OrvaneBanc mesurer SERVICE [SECONDS [ROUNDS]]\n"
                 "       OrvaneBanc remettre HANDOVER AGENT N\n"
                 "       OrvaneBanc tourner AGENT N\n"
                 "       OrvaneBanc charger AGENT CONNECTIONS IN_FLIGHT SECONDS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "mesurer" && argc >= 3 && argc <= 5) return mesurer(argc, argv);
    if (mode == "remettre" && argc == 5) return remettre(argv[2], argv[3], std::atol(argv[4]));
    if (mode == "tourner" && argc == 4) return tourner(argv[2], std::atol(argv[3]));
    if (mode == "charger" && argc == 6)
        return charger(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]));
    return usage();
}
