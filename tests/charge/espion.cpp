/*
 * Attaches strace to a running process and all its threads so a test can later read which SIGPIPE
 * signals reached it. The constructor starts strace with system-call tracing off and only SIGPIPE
 * logged to a trace file, then polls strace's error log until it reports attachment. sigpipes
 * detaches first, so strace has finished writing, before filtering the trace; the destructor also
 * detaches.
 */
#include "tests/charge/espion.h"

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#ifndef ORVANE_STRACE
#error "the build names strace"
#endif

namespace essai {

Espion::Espion(pid_t pid, const std::string& dossier) {
    // The counter gives each spy made in this process its own file names, so two spies sharing one
    // folder never overwrite each other's trace.
    static int numero = 0;
    const std::string base = dossier + "/espion-" + std::to_string(++numero);
    sortie_ = base + ".trace";
    erreurs_ = base + ".log";
    std::vector<std::string> args{ORVANE_STRACE, "-f",      "-e",          "trace=none", "-e",
                                  "signal=SIGPIPE",  "-o",      sortie_,       "-p",         std::to_string(pid)};
    Sorties sorties;
    sorties.journal = erreurs_;
    strace_ = lancer(args, {}, sorties);
    if (strace_.pid() < 0) return;
    // strace says so on standard error once every thread is attached.
    for (int i = 0; i < 1000 && !attache_; ++i) {
        attache_ = lireFichier(erreurs_).find("attached") != std::string::npos;
        if (!attache_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Espion::~Espion() { detacher(); }

void Espion::detacher() {
    // Interrupted, strace detaches and lets the process run on.
    if (strace_.signaler(SIGINT)) strace_.attendre();
}

std::string Espion::sigpipes() {
    detacher();
    std::istringstream trace(lireFichier(sortie_));
    std::string ligne, resultat;
    while (std::getline(trace, ligne))
        if (ligne.find("SIGPIPE") != std::string::npos) resultat += ligne + "\n";
    return resultat;
}

}  // namespace essai
