#pragma once
// The jobs of the registered login items: started when loaded, started again
// by their KeepAlive rules no sooner than their throttle interval allows,
// stopped when unregistered or switched off. Everything runs on one serial
// queue; every member is touched by that queue's thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_serie.h"
#include "platform/lanceur/definition.h"
#include "platform/lanceur/inscriptions.h"
#include "platform/lanceur/lieu.h"

namespace Lanceur {

// How long a stopped job has between SIGTERM and SIGKILL.
inline constexpr std::chrono::seconds graceArret{5};

class Superviseur {
public:
    Superviseur(FileSerie& file, Lieu lieu) : file_(file), lieu_(std::move(lieu)) {}

    // Re-reads the registrations and starts or stops jobs to match them.
    // Nothing, or why the registrations could not be read (jobs then stay).
    std::optional<std::string> relire();
    // One line per registration (and per unregistered job still stopping).
    std::string liste() const;
    size_t nombreInscriptions() const { return inscriptions_.size(); }
    // No registration and no job still running: nothing left to supervise.
    bool vide() const;
    // Called on the queue whenever the supervisor becomes empty.
    void quandVide(std::function<void()> f) { quandVide_ = std::move(f); }
    // Stops every job for good; fini runs once none is left running.
    void arreterTout(std::function<void()> fini);

private:
    using Instant = FileSerie::Horloge::time_point;

    struct Tache {
        Inscription inscription;
        bool chargee = false;             // registered and switched on
        pid_t pid = -1;
        FileSerie::Source source = 0;     // the pidfd of the running process
        bool arretEnCours = false;        // SIGTERM sent, exit not yet seen
        bool demarrageEnAttente = false;  // loaded again while stopping: start after the exit
        std::optional<Definition> definition;  // as read for the last start
        std::optional<Instant> dernierDepart;
        std::optional<Instant> relanceA;
        std::uint64_t generation = 0;     // a scheduled start runs only if still current
        bool definitionEnEchec = false;   // not started for want of a usable definition
        std::string etat = "not started";
        // Why the last start did not give a running job: a start failure or
        // the last exit; shown while a new start waits.
        std::string derniereFin;
    };

    void charger(const Inscription& inscription);
    void decharger(const std::string& etiquette);
    std::chrono::nanoseconds planifier(Tache& tache, std::chrono::seconds intervalle);
    void demarrer(const std::string& etiquette);
    void surSortie(const std::string& etiquette, pid_t pid);
    bool inscrite(const std::string& etiquette) const;
    std::string etatDe(const Tache& tache) const;
    void terminerSiFini();
    void signalerSiVide();
    void noter() const;

    FileSerie& file_;
    const Lieu lieu_;
    std::vector<Inscription> inscriptions_;
    std::map<std::string, Tache> taches_;
    bool arretTotal_ = false;
    std::function<void()> finArret_;
    std::function<void()> quandVide_;
};

// One line on standard error, prefixed with the program's name.
void dire(const std::string& message);

}  // namespace Lanceur
