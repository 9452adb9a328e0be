#include "tests/update/serveur.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/commun.h"
#include "platform/fd.h"

extern char** environ;

namespace {

// Python, ssl and a certificate: a slow machine under load may take a while.
constexpr int attentePretMs = 30000;
constexpr std::string_view signalPret = "pret\n";

}  // namespace

ServeurHttps::ServeurHttps(const std::string& racine) : journal_(racine + ".journal") {
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) return;
    Fd lecture(tube[0]), ecriture(tube[1]);
    std::vector<std::string> args = {ORVANE_PYTHON, ORVANE_SERVEUR_HTTPS, "--racine", racine,
                                     "--cert", ORVANE_TLS "/serveur.pem", "--key", ORVANE_TLS "/serveur.key",
                                     "--journal", journal_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ecriture.get(), 1);
    int r = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        pid_ = -1;
        return;
    }
    ecriture.reset();
    std::string lu;
    pollfd p{lecture.get(), POLLIN, 0};
    while (lu.size() < signalPret.size() && ::poll(&p, 1, attentePretMs) > 0) {
        char c[16];
        ssize_t n = ::read(lecture.get(), c, sizeof c);
        if (n <= 0) break;
        lu.append(c, size_t(n));
    }
    pret_ = lu == signalPret;
}

ServeurHttps::~ServeurHttps() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int etat;
    while (::waitpid(pid_, &etat, 0) < 0 && errno == EINTR) {
    }
}

std::string ServeurHttps::journal() const {
    std::ifstream f(journal_);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string ServeurHttps::adresse(const std::string& chemin) {
    return "https://" + std::string(Commun::siteHost) + chemin;
}
