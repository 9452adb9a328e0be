#include "tests/charge/espion.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#ifndef ORVANE_STRACE
#error "the build names strace"
#endif

extern char** environ;

namespace essai {

namespace {

std::string lire(const std::string& chemin) {
    std::ifstream f(chemin);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

Espion::Espion(pid_t pid, const std::string& dossier) {
    static int numero = 0;
    const std::string base = dossier + "/espion-" + std::to_string(++numero);
    sortie_ = base + ".trace";
    erreurs_ = base + ".log";
    std::vector<std::string> args{ORVANE_STRACE, "-f",      "-e",          "trace=none", "-e",
                                  "signal=SIGPIPE",  "-o",      sortie_,       "-p",         std::to_string(pid)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, erreurs_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::posix_spawn(&strace_, argv[0], &actions, nullptr, argv.data(), environ) != 0) strace_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (strace_ < 0) return;
    // strace says so on standard error once every thread is attached.
    for (int i = 0; i < 1000 && !attache_; ++i) {
        attache_ = lire(erreurs_).find("attached") != std::string::npos;
        if (!attache_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Espion::~Espion() { detacher(); }

void Espion::detacher() {
    if (strace_ < 0) return;
    // Interrupted, strace detaches and lets the process run on.
    ::kill(strace_, SIGINT);
    int st;
    ::waitpid(strace_, &st, 0);
    strace_ = -1;
}

std::string Espion::sigpipes() {
    detacher();
    std::istringstream trace(lire(sortie_));
    std::string ligne, resultat;
    while (std::getline(trace, ligne))
        if (ligne.find("SIGPIPE") != std::string::npos) resultat += ligne + "\n";
    return resultat;
}

}  // namespace essai
