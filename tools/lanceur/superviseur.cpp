/*
 * Supervises the jobs of registered login items on one serial queue. relire reads the
 * registrations and calls charger or decharger per label; charger reads the definition and asks
 * planifier to queue demarrer after the throttle interval. demarrer spawns the program and watches
 * its pidfd, so surSortie runs at the exit and applies the definition's relancer rule. Per-label
 * state lives in taches_, and a generation counter makes stale scheduled starts do nothing.
 * arreterTout sets arretTotal_ so nothing new starts, and terminerSiFini and signalerSiVide report
 * once no process is left.
 */
#include "tools/lanceur/superviseur.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "platform/lanceur/protocole.h"
#include "tools/lanceur/anciennes.h"
#include "tools/lanceur/lancement.h"

namespace Lanceur {

namespace {

using std::chrono::ceil;
using std::chrono::seconds;

// Rounds up, so 1.2 s prints "2 s" and a zero delay prints "0 s".
std::string enSecondes(std::chrono::nanoseconds d) { return std::to_string(ceil<seconds>(d).count()) + " s"; }

// With signal set, valeur is the signal number; otherwise it is the exit status.
std::string description(const Sortie& s) {
    return s.signal ? "killed by signal " + std::to_string(s.valeur) : "exited with status " + std::to_string(s.valeur);
}

}  // namespace

void dire(const std::string& message) {
    std::string ligne = "orvane-lanceur: " + message + "\n";
    // One write per line so that lines of the jobs' tools never interleave.
    const char* p = ligne.data();
    size_t reste = ligne.size();
    // A partial write moves p forward and EINTR retries; an error or a zero-byte write drops the
    // rest of the line without a report.
    while (reste > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, reste);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        reste -= size_t(n);
    }
}

// Linear scan over the registrations last read by relire.
bool Superviseur::inscrite(const std::string& etiquette) const {
    for (const Inscription& i : inscriptions_)
        if (i.etiquette == etiquette) return true;
    return false;
}

std::optional<std::string> Superviseur::relire() {
    std::string erreur;
    // On a read failure inscriptions_ and every job keep their previous state; the error is both
    // logged and returned.
    auto lues = lireInscriptions(lieu_, &erreur);
    if (!lues) {
        dire(erreur + "; the jobs stay as they are");
        return erreur;
    }
    inscriptions_ = std::move(*lues);
    // During a total stop the registrations are still recorded for liste, but nothing is loaded or
    // unloaded.
    if (arretTotal_) return std::nullopt;

    std::set<std::string> voulues;
    for (const Inscription& i : inscriptions_) {
        if (!i.active) continue;
        voulues.insert(i.etiquette);
        auto it = taches_.find(i.etiquette);
        // Only a loaded job with the same bundle and plist counts as unchanged; an entry that
        // exists but is unloaded, such as one still stopping after an unregister, is loaded again
        // by charger.
        if (it != taches_.end() && it->second.chargee) {
            Tache& t = it->second;
            if (t.inscription.paquet == i.paquet && t.inscription.plist == i.plist) {
                // A definition that was unusable may have been mended since:
                // any change of the registrations gives it another try.
                if (t.definitionEnEchec && t.pid <= 0 && !t.relanceA) charger(i);
                continue;
            }
            // Another copy of the application took the label over.
            decharger(i.etiquette);
        }
        charger(i);
    }
    // Labels are collected first because decharger may erase entries of taches_ while it is being
    // walked.
    std::vector<std::string> enTrop;
    for (const auto& [etiquette, t] : taches_)
        if (t.chargee && !voulues.contains(etiquette)) enTrop.push_back(etiquette);
    for (const std::string& e : enTrop) decharger(e);
    // Drops entries with no process, not loaded and no registration; a switched-off registration
    // keeps its entry so liste shows its last state.
    std::erase_if(taches_, [&](const auto& p) { return p.second.pid <= 0 && !p.second.chargee && !inscrite(p.first); });
    signalerSiVide();
    return std::nullopt;
}

// Both conditions are needed: an unregistered job that is still stopping keeps the supervisor
// non-empty.
bool Superviseur::vide() const {
    if (!inscriptions_.empty()) return false;
    for (const auto& [etiquette, t] : taches_)
        if (t.pid > 0) return false;
    return true;
}

void Superviseur::signalerSiVide() {
    if (!arretTotal_ && quandVide_ && vide()) quandVide_();
}

void Superviseur::charger(const Inscription& inscription) {
    // operator[] creates the task with its defaults on the first load of a label.
    Tache& t = taches_[inscription.etiquette];
    t.inscription = inscription;
    t.chargee = true;
    if (t.pid > 0) {
        // Still running: either it keeps running, or it is being stopped and
        // starts again once it has exited.
        if (t.arretEnCours) t.demarrageEnAttente = true;
        return;
    }
    std::string erreur;
    // Read here only to decide whether to start; demarrer reads the definition again when the
    // start fires.
    auto d = lireDefinition(inscription.paquet, inscription.plist, &erreur);
    // relire uses this flag to try again on the next change of the registrations.
    t.definitionEnEchec = !d;
    if (!d) {
        dire(inscription.etiquette + ": " + erreur + "; not started");
        t.etat = erreur;
        return;
    }
    if (!d->auChargement) {
        t.etat = "loaded; RunAtLoad is false";
        return;
    }
    // With no earlier start dernierDepart is empty and the delay is zero, so the throttled message
    // appears only after a previous start.
    auto delai = planifier(t, d->intervalle);
    if (delai.count() > 0) dire(inscription.etiquette + ": starting in " + enSecondes(delai) + " (throttled)");
}

void Superviseur::decharger(const std::string& etiquette) {
    auto it = taches_.find(etiquette);
    if (it == taches_.end()) return;
    Tache& t = it->second;
    t.chargee = false;
    t.demarrageEnAttente = false;
    t.relanceA.reset();
    // Bumping the generation makes any start already queued by planifier do nothing when it fires.
    ++t.generation;
    if (t.pid > 0) {
        // A second unload while stopping keeps the one SIGKILL timer already queued.
        if (t.arretEnCours) return;
        t.arretEnCours = true;
        signaler(t.pid, SIGTERM);
        dire(etiquette + ": stopping (pid " + std::to_string(t.pid) + ")");
        const pid_t pid = t.pid;
        // The timer captures the pid: if that process exited, was replaced by another pid, or is
        // no longer being stopped, it does nothing.
        file_.apres(graceArret, [this, etiquette, pid] {
            auto encore = taches_.find(etiquette);
            if (encore == taches_.end() || encore->second.pid != pid || !encore->second.arretEnCours) return;
            signaler(pid, SIGKILL);
            dire(etiquette + ": did not stop within " + enSecondes(graceArret) + "; killed");
        });
        return;
    }
    t.etat = "stopped";
    // A switched-off registration keeps its entry as "stopped"; only labels with no registration
    // are erased.
    if (!inscrite(etiquette)) taches_.erase(it);
}

std::chrono::nanoseconds Superviseur::planifier(Tache& t, seconds intervalle) {
    const Instant maintenant = FileSerie::Horloge::now();
    // Example: last start at 10:00:00, interval 10 s, now 10:00:04 gives a deadline of 10:00:10
    // and a 6 s delay; an older last start is clamped to now, a 0 s delay.
    Instant echeance = t.dernierDepart ? *t.dernierDepart + intervalle : maintenant;
    if (echeance < maintenant) echeance = maintenant;
    // Each call supersedes any start queued earlier for this task.
    const std::uint64_t generation = ++t.generation;
    t.relanceA = echeance;
    const std::string etiquette = t.inscription.etiquette;
    const auto delai = echeance - maintenant;
    // Captures the label and generation rather than the Tache, which may be erased or rescheduled
    // before the callback runs.
    file_.apres(delai, [this, etiquette, generation] {
        auto it = taches_.find(etiquette);
        if (it != taches_.end() && it->second.generation == generation) demarrer(etiquette);
    });
    return delai;
}

void Superviseur::demarrer(const std::string& etiquette) {
    auto it = taches_.find(etiquette);
    if (it == taches_.end()) return;
    Tache& t = it->second;
    t.relanceA.reset();
    // A queued start gives up if the job was unloaded meanwhile, is already running, or a total
    // stop began.
    if (!t.chargee || t.pid > 0 || arretTotal_) return;

    std::string erreur;
    // Read afresh: an update may have replaced the bundle and its definition.
    auto d = lireDefinition(t.inscription.paquet, t.inscription.plist, &erreur);
    // A definition whose Label differs from the registered label is treated as unusable.
    t.definitionEnEchec = !d || d->etiquette != etiquette;
    if (t.definitionEnEchec) {
        const std::string pourquoi = d ? "the definition's Label is now " + d->etiquette : erreur;
        // Retries say it once for as long as the reason stays the same.
        const bool nouveau = pourquoi != t.derniereFin;
        t.etat = pourquoi;
        t.derniereFin = pourquoi;
        // A job that ran is tried again as after a start that failed: its
        // bundle may be between two copies, the new definition not yet in place.
        // The try counts as a start, so the next one waits a whole interval.
        if (t.definition && t.definition->relancer(Sortie{false, 127})) {
            // Counting the try as a start makes planifier wait a full interval instead of retrying
            // at once.
            t.dernierDepart = FileSerie::Horloge::now();
            auto delai = planifier(t, t.definition->intervalle);
            if (nouveau) dire(etiquette + ": " + pourquoi + "; not started, trying again in " + enSecondes(delai));
        } else {
            dire(etiquette + ": " + pourquoi + "; not started");
        }
        return;
    }
    std::string erreurJournal;
    // A log that cannot be opened does not block the start; lancer gets whatever journal.get()
    // holds.
    Fd journal = ouvrirJournal(lieu_.journal(etiquette), &erreurJournal);
    if (!journal) dire(etiquette + ": " + erreurJournal + "; its output is discarded");

    auto enfant = lancer(*d, journal.get(), &erreur);
    // Stored even when lancer fails, so later retries and surSortie use these rules.
    t.definition = d;
    t.dernierDepart = FileSerie::Horloge::now();
    if (!enfant) {
        t.etat = erreur;
        t.derniereFin = erreur;
        // As if the program had run and failed: the same rules say whether
        // and when to try again.
        if (d->relancer(Sortie{false, 127})) {
            auto delai = planifier(t, d->intervalle);
            dire(etiquette + ": " + erreur + "; trying again in " + enSecondes(delai));
        } else {
            dire(etiquette + ": " + erreur);
        }
        return;
    }
    t.pid = enfant->pid;
    t.etat = "running";
    const pid_t pid = enfant->pid;
    // The pidfd becoming readable calls surSortie; the captured pid lets a late call for an
    // earlier process be ignored.
    t.source = file_.surveiller(std::move(enfant->pidfd), [this, etiquette, pid](int) { surSortie(etiquette, pid); });
    // Records the pids of every running job through noterEnCours after each change.
    noter();
    dire(etiquette + ": started " + d->programme + " (pid " + std::to_string(pid) + ")");
}

void Superviseur::surSortie(const std::string& etiquette, pid_t pid) {
    siginfo_t info{};
    // WNOHANG with si_pid still zero means the child has not exited yet, and the watch stays in
    // place.
    int r = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG);
    if (r == 0 && info.si_pid == 0) return;  // not over yet
    auto it = taches_.find(etiquette);
    // Ignored if the label is gone or now belongs to another process.
    if (it == taches_.end() || it->second.pid != pid) return;
    Tache& t = it->second;
    file_.annuler(t.source);
    t.source = 0;
    t.pid = -1;
    t.arretEnCours = false;
    noter();

    // If waitid fails, the exit is treated as status 127.
    Sortie sortie{false, 127};
    // Any si_code other than CLD_EXITED is reported as a signal, with si_status as its number.
    if (r == 0) sortie = info.si_code == CLD_EXITED ? Sortie{false, info.si_status} : Sortie{true, info.si_status};
    const std::string fin = description(sortie);
    t.etat = fin;
    t.derniereFin = fin;

    // An unloaded job is never restarted; its entry survives only if the label is still
    // registered.
    if (!t.chargee) {
        dire(etiquette + ": " + fin + "; stopped");
        if (!inscrite(etiquette)) taches_.erase(it);
        // During a total stop this may run finArret_ if it was the last running job.
        terminerSiFini();
        signalerSiVide();
        return;
    }
    // Loaded again while stopping: it starts whatever the KeepAlive rules say, throttled from its
    // last start, using relanceParDefaut when no definition was ever read.
    if (t.demarrageEnAttente) {
        t.demarrageEnAttente = false;
        auto delai = planifier(t, t.definition ? t.definition->intervalle : relanceParDefaut);
        dire(etiquette + ": " + fin + "; loaded again, starting in " + enSecondes(delai));
        return;
    }
    // Restarts only if a definition from a start exists and its rules accept this exit.
    if (t.definition && t.definition->relancer(sortie)) {
        auto delai = planifier(t, t.definition->intervalle);
        dire(etiquette + ": " + fin + "; restarting in " + enSecondes(delai));
    } else {
        dire(etiquette + ": " + fin + "; not restarting");
    }
}

std::string Superviseur::etatDe(const Tache& t) const {
    // A live process takes precedence, then a pending start, else the stored etat.
    if (t.pid > 0)
        return std::string(t.arretEnCours ? "stopping" : "running") + " (pid " + std::to_string(t.pid) + ")";
    if (t.relanceA) {
        // Rounded up: a start due in 3.2 s shows "starting in 4 s".
        std::string texte = "starting in " + enSecondes(*t.relanceA - FileSerie::Horloge::now());
        return t.derniereFin.empty() ? texte : texte + "; last: " + t.derniereFin;
    }
    return t.etat;
}

std::string Superviseur::liste() const {
    std::string texte;
    for (const Inscription& i : inscriptions_) {
        auto it = taches_.find(i.etiquette);
        // A registration without an entry is "not loaded" if active, else "switched off".
        std::string etat = it != taches_.end() ? etatDe(it->second) : (i.active ? "not loaded" : "switched off");
        texte += ligneListe(i.etiquette, i.active, etat, i.paquet);
    }
    // Entries whose label left the registrations, such as jobs still stopping, are listed after
    // them.
    for (const auto& [etiquette, t] : taches_)
        if (!inscrite(etiquette))
            texte += ligneListe(etiquette, false, "unregistered, " + etatDe(t), t.inscription.paquet);
    return texte;
}

void Superviseur::arreterTout(std::function<void()> fini) {
    // Set before unloading so that relire, demarrer and signalerSiVide do nothing more.
    arretTotal_ = true;
    finArret_ = std::move(fini);
    std::vector<std::string> etiquettes;
    // Labels copied first because decharger can erase entries.
    for (const auto& [etiquette, t] : taches_) etiquettes.push_back(etiquette);
    for (const std::string& e : etiquettes) decharger(e);
    // Runs fini at once if no job has a process; otherwise surSortie calls this at each exit until
    // the last.
    terminerSiFini();
}

void Superviseur::noter() const {
    std::vector<pid_t> pids;
    for (const auto& [etiquette, t] : taches_)
        if (t.pid > 0) pids.push_back(t.pid);
    noterEnCours(lieu_, pids);
}

void Superviseur::terminerSiFini() {
    if (!arretTotal_ || !finArret_) return;
    for (const auto& [etiquette, t] : taches_)
        if (t.pid > 0) return;
    // Moved out and cleared before the call so fini runs only once, even if it calls back in.
    auto fini = std::move(finArret_);
    finArret_ = nullptr;
    fini();
}

}  // namespace Lanceur
