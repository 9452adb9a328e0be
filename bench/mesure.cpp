#include "bench/mesure.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "app/commun.h"
#include "app/socket.h"
#include "bench/charge.h"
#include "bench/cible.h"
#include "bench/processus.h"
#include "bench/trames.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace Mesure {

namespace {

constexpr auto delaiDemarrage = 10s;
// Lets closing connections finish before CPU time or memory is read.
constexpr auto delaiRepos = 300ms;
constexpr auto delaiEnfants = 3s;
constexpr std::size_t connexionsMemoire[] = {64, 256};
constexpr const char* donneesSignees = "a 64-byte challenge, as a session identifier would be, to sign.";

// Where each path's CPU time is read from.
struct Acteurs {
    pid_t agent = -1, octets = -1, service = -1;
};

std::uint64_t cpuClient() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto us = [](const timeval& t) { return std::uint64_t(t.tv_sec) * 1'000'000u + std::uint64_t(t.tv_usec); };
    return us(u.ru_utime) + us(u.ru_stime);
}

// CPU microseconds of the relay process of a path, and of every process.
struct Cpu {
    std::uint64_t relaisUs = 0, totalUs = 0;
};

// The byte relay forks one child per connection: they are counted once
// reaped, so wait for them to be gone.
void attendreEnfants(pid_t pid) {
    auto fin = std::chrono::steady_clock::now() + delaiEnfants;
    while (Processus::aDesEnfants(pid) && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(5ms);
}

Cpu lireCpu(const Acteurs& a, int chemin) {
    const std::uint64_t usParTick = 1'000'000 / Processus::ticksParSeconde();
    Cpu c;
    std::uint64_t agent = Processus::tempsCpu(a.agent, false) * usParTick;
    if (chemin == 1) {
        attendreEnfants(a.octets);
        c.relaisUs = Processus::tempsCpu(a.octets, true) * usParTick;
    } else if (chemin == 2) {
        c.relaisUs = Processus::tempsCpu(a.service, false) * usParTick;
    }
    c.totalUs = agent + c.relaisUs + cpuClient();
    return c;
}

// The median of the values (the mean of the middle two for an even count).
double mediane(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Runs one scenario on each path, the paths taking turns over the rounds so
// that a change of load on the machine falls on all of them alike.
Ligne mesurer(const char* nom, const Cible (&cibles)[nombreChemins], const Acteurs& acteurs,
              const Reglages& reglages, const std::function<Charge::Resultat(const Cible&, std::chrono::nanoseconds)>& f) {
    Ligne ligne{nom, {}};
    Charge::Resultat resultats[nombreChemins];
    Cpu cpu[nombreChemins];
    // Each round's rate: the median of them is what a burst of load on the
    // machine during one round moves least.
    std::vector<double> debits[nombreChemins];
    const auto part = std::chrono::nanoseconds(std::int64_t(reglages.secondes / reglages.tours * 1e9));
    for (int tour = 0; tour < reglages.tours; ++tour) {
        for (int k = 0; k < nombreChemins; ++k) {
            const int chemin = (k + tour) % nombreChemins;
            std::this_thread::sleep_for(delaiRepos);
            Cpu avant = lireCpu(acteurs, chemin);
            Charge::Resultat r = f(cibles[chemin], part);
            std::this_thread::sleep_for(delaiRepos);
            Cpu apres = lireCpu(acteurs, chemin);
            cpu[chemin].relaisUs += apres.relaisUs - avant.relaisUs;
            cpu[chemin].totalUs += apres.totalUs - avant.totalUs;
            if (r.operations > 0 && r.secondes > 0) debits[chemin].push_back(double(r.operations) / r.secondes);
            resultats[chemin].fusionner(std::move(r));
        }
    }
    // A round counts for the ratios only when every path gave a rate in it.
    std::vector<double> ratios[2];
    if (debits[0].size() == std::size_t(reglages.tours) && debits[1].size() == std::size_t(reglages.tours) &&
        debits[2].size() == std::size_t(reglages.tours))
        for (int tour = 0; tour < reglages.tours; ++tour)
            for (int reference = 0; reference < 2; ++reference)
                ratios[reference].push_back(debits[2][std::size_t(tour)] / debits[reference][std::size_t(tour)]);
    ligne.ratioDirect = mediane(ratios[0]);
    ligne.ratioOctets = mediane(ratios[1]);
    for (int chemin = 0; chemin < nombreChemins; ++chemin) {
        Charge::Resultat& r = resultats[chemin];
        Figures& fig = ligne.chemins[chemin];
        fig.erreurs = r.erreurs;
        fig.premiereErreur = r.premiereErreur;
        if (r.operations == 0 || r.secondes <= 0) continue;
        fig.operationsParSeconde = mediane(debits[chemin]);
        fig.p50Us = Charge::centile(r.latencesNs, 0.50);
        fig.p99Us = Charge::centile(r.latencesNs, 0.99);
        const double par10k = 10'000.0 / double(r.operations) / 1000.0;  // us -> ms per 10,000
        if (chemin != 0) fig.cpuRelaisMs = double(cpu[chemin].relaisUs) * par10k;
        fig.cpuTotalMs = double(cpu[chemin].totalUs) * par10k;
    }
    return ligne;
}

long rssService(pid_t service) {
    std::this_thread::sleep_for(delaiRepos);
    return Processus::statutKo(service, "VmRSS");
}

// Resident memory of the service with n relaying connections open, each
// having carried one request and its answer.
long rssAvecConnexions(const Cible& relais, std::size_t n, pid_t service) {
    std::vector<Fd> ouvertes;
    std::vector<std::uint8_t> trame;
    const auto demande = Trames::liste();
    for (std::size_t i = 0; i < n; ++i) {
        std::string erreur;
        Fd fd = relais.ouvrir(erreur);
        if (!fd) {
            std::fprintf(stderr, "banc: relaying connection %zu: %s\n", i + 1, erreur.c_str());
            return -1;
        }
        ouvertes.push_back(std::move(fd));
    }
    // One list on each, all at once, through the engine's own reader.
    for (auto& fd : ouvertes) ecrireTout(fd.get(), std::span<const std::uint8_t>(demande));
    for (auto& fd : ouvertes) {
        std::uint8_t tampon[4096];
        if (::read(fd.get(), tampon, sizeof tampon) <= 0) return -1;
    }
    return rssService(service);
}

// Resident memory while one relaying client sends key lists as fast as the
// relay takes them and never reads an answer: once nothing more is taken
// for a second, and a while later.
void rssClientSourd(const Cible& relais, pid_t service, Memoire& m) {
    m.avantSourdKo = rssService(service);
    std::string erreur;
    Fd fd = relais.ouvrir(erreur);
    if (!fd) {
        std::fprintf(stderr, "banc: relaying connection: %s\n", erreur.c_str());
        return;
    }
    const auto demande = Trames::liste();
    std::vector<std::uint8_t> bloc;
    while (bloc.size() + demande.size() <= 65536) bloc.insert(bloc.end(), demande.begin(), demande.end());
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    // 64 MB of requests is far more than any bounded path takes.
    constexpr std::size_t plafond = std::size_t(64) << 20;
    for (std::size_t fait = 0; fait < plafond;) {
        const std::size_t dans = fait % bloc.size();
        ssize_t n = ::send(fd.get(), bloc.data() + dans, bloc.size() - dans, MSG_NOSIGNAL);
        if (n > 0) {
            fait += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd.get(), POLLOUT, 0};
            if (::poll(&p, 1, 1000) == 1) continue;
        }
        break;
    }
    m.sourdKo = rssService(service);
    std::this_thread::sleep_for(2s);
    m.sourdPlusTardKo = rssService(service);
}

// Names that only the window module or the updater may bring in.
constexpr const char* bibliothequesInterdites[] = {"libgtk", "libgdk", "libglib", "libgio", "libcurl"};

void lireBibliotheques(pid_t service, Memoire& m) {
    std::istringstream cartes(Processus::lireFichier("/proc/" + std::to_string(service) + "/maps"));
    std::set<std::string> vues;
    std::string ligne;
    while (std::getline(cartes, ligne)) {
        auto debut = ligne.find('/');
        if (debut == std::string::npos || ligne.find(".so", debut) == std::string::npos) continue;
        vues.insert(ligne.substr(debut));
    }
    m.bibliotheques = int(vues.size());
    for (const auto& chemin : vues)
        for (const char* nom : bibliothequesInterdites)
            if (chemin.find(nom) != std::string::npos) m.interdites.push_back(chemin);
}

std::string lireCharge() {
    std::string l = Processus::lireFichier("/proc/loadavg");
    while (!l.empty() && l.back() == '\n') l.pop_back();
    return l;
}

}  // namespace

bool executer(const Reglages& reglages, Rapport& rapport) {
    rapport.chargeAvant = lireCharge();
    rapport.secondesParScenario = reglages.secondes;
    rapport.tours = reglages.tours;

    const std::string home = Commun::dossierPersonnel();
    const std::string travail = home + "/banc";
    std::error_code ec;
    fs::create_directories(travail, ec);
    const std::string agentSock = travail + "/ssh-agent.sock";
    const std::string octetsSock = travail + "/socat.sock";
    const std::string cle = travail + "/id_ed25519";
    const std::string journal = travail + "/journal.log";

    Processus::Enfant agent({"/usr/bin/ssh-agent", "-D", "-a", agentSock}, travail + "/ssh-agent.log");
    if (!Processus::attendreSocket(agentSock, delaiDemarrage)) {
        std::fprintf(stderr, "banc: ssh-agent did not start\n");
        return false;
    }
    ::setenv("SSH_AUTH_SOCK", agentSock.c_str(), 1);
    if (Processus::executer({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "banc", "-f", cle}, journal) != 0 ||
        Processus::executer({"/usr/bin/ssh-add", "-q", cle}, journal) != 0) {
        std::fprintf(stderr, "banc: could not give the agent a key:\n%s", Processus::lireFichier(journal).c_str());
        return false;
    }
    Processus::Enfant octets({"/usr/bin/socat", "UNIX-LISTEN:" + octetsSock + ",fork,backlog=512",
                              "UNIX-CONNECT:" + agentSock},
                             travail + "/socat.log");
    Processus::Enfant service({reglages.service, "--service"}, travail + "/service.log");
    if (!Processus::attendreSocket(octetsSock, delaiDemarrage) ||
        !Processus::attendreSocket(Commun::cheminSocket(), delaiDemarrage)) {
        std::fprintf(stderr, "banc: socat or the service did not start\nservice log:\n%s",
                     Processus::lireFichier(travail + "/service.log").c_str());
        return false;
    }
    const Acteurs acteurs{agent.pid(), octets.pid(), service.pid()};
    const Cible cibles[nombreChemins] = {
        {Cible::Sorte::direct, agentSock, {}},
        {Cible::Sorte::octets, octetsSock, {}},
        {Cible::Sorte::relais, Commun::cheminSocket(), agentSock},
    };

    // The service as a user's session would find it: started, nothing served yet.
    rapport.memoire.inactifKo = rssService(service.pid());
    lireBibliotheques(service.pid(), rapport.memoire);
    rapport.memoire.connexions64Ko = rssAvecConnexions(cibles[2], connexionsMemoire[0], service.pid());
    rapport.memoire.connexions256Ko = rssAvecConnexions(cibles[2], connexionsMemoire[1], service.pid());
    rssClientSourd(cibles[2], service.pid(), rapport.memoire);

    // The key to sign with, as the agent lists it.
    std::string erreur;
    Fd direct = cibles[0].ouvrir(erreur);
    std::vector<std::uint8_t> reponse(65536);
    const auto liste = Trames::liste();
    ssize_t n = -1;
    if (direct && ecrireTout(direct.get(), std::span<const std::uint8_t>(liste)))
        n = ::read(direct.get(), reponse.data(), reponse.size());
    auto blob = n > 0 ? Trames::premiereCle(std::span(reponse.data(), std::size_t(n))) : std::nullopt;
    if (!blob) {
        std::fprintf(stderr, "banc: the agent lists no key\n");
        return false;
    }
    direct.reset();
    const auto signature = Trames::signature(*blob, donneesSignees);

    using Charge::Scenario;
    auto charge = [&](Scenario s) {
        return [s](const Cible& c, std::chrono::nanoseconds d) { return Charge::charger(c, s, d); };
    };
    rapport.lignes.push_back(mesurer(listeUne, cibles, acteurs, reglages, charge({1, 1, liste})));
    rapport.lignes.push_back(mesurer(signatureUne, cibles, acteurs, reglages,
                                     charge({1, 1, signature, Message::reponseSignature})));
    rapport.lignes.push_back(mesurer(liste64EnVol, cibles, acteurs, reglages, charge({1, 64, liste})));
    rapport.lignes.push_back(mesurer(connexions16, cibles, acteurs, reglages, charge({16, 1, liste})));
    rapport.lignes.push_back(mesurer(connexions64, cibles, acteurs, reglages, charge({64, 1, liste})));
    const Scenario unTour{1, 1, liste};
    rapport.lignes.push_back(mesurer(tourniquet, cibles, acteurs, reglages,
                                     [&](const Cible& c, std::chrono::nanoseconds d) {
                                         return Charge::tourner(c, unTour, d);
                                     }));

    rapport.lignes.push_back(mesurer(inondation, cibles, acteurs, reglages,
                                     [&](const Cible& c, std::chrono::nanoseconds) {
                                         return Charge::inonder(c, unTour, demandesInondation);
                                     }));

    rapport.memoire.apresChargeKo = rssService(service.pid());
    rapport.chargeApres = lireCharge();
    if (!service.vivant()) {
        std::fprintf(stderr, "banc: the service ended during the run\n%s",
                     Processus::lireFichier(travail + "/service.log").c_str());
        return false;
    }
    return true;
}

}  // namespace Mesure
