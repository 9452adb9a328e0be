/*
 * Starts the loopback HTTPS server as a Python child process and blocks in the constructor until
 * the server writes "pret\n" on a pipe that receives the child's standard output. The destructor
 * stops the server with SIGTERM and waits up to a minute for it. The server's log is read from a
 * file named after the served folder with ".journal" added.
 */
#include "tests/update/serveur.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/commun.h"
#include "platform/fd.h"

namespace {

// Python, ssl and a certificate: a slow machine under load may take a while.
constexpr int attentePretMs = 30000;
constexpr std::string_view signalPret = "pret\n";

}  // namespace

ServeurHttps::ServeurHttps(const std::string& racine) : journal_(racine + ".journal") {
    int tube[2];
    // If the pipe cannot be made, the constructor returns and pret_ stays false.
    if (::pipe2(tube, O_CLOEXEC) != 0) return;
    Fd lecture(tube[0]), ecriture(tube[1]);
    std::vector<std::string> args = {ORVANE_PYTHON, ORVANE_SERVEUR_HTTPS, "--racine", racine,
                                     "--cert", ORVANE_TLS "/serveur.pem", "--key", ORVANE_TLS "/serveur.key",
                                     "--journal", journal_};
    essai::Sorties sorties;
    sorties.sortie = ecriture.get();
    processus_ = essai::lancer(args, {}, sorties);
    if (processus_.pid() < 0) return;
    // With the parent's write end closed, the read gets end of file once the child's copies close,
    // so a server that dies early ends the loop at once.
    ecriture.reset();
    std::string lu;
    pollfd p{lecture.get(), POLLIN, 0};
    // The 30 s limit applies to each poll, not to the whole wait. Reading stops once five bytes
    // have arrived; extra bytes such as "pret\nx" make lu differ, and pret_ is then false.
    while (lu.size() < signalPret.size() && ::poll(&p, 1, attentePretMs) > 0) {
        char c[16];
        ssize_t n = ::read(lecture.get(), c, sizeof c);
        if (n <= 0) break;
        lu.append(c, size_t(n));
    }
    pret_ = lu == signalPret;
}

ServeurHttps::~ServeurHttps() {
    if (processus_.signaler(SIGTERM)) processus_.attendre(std::chrono::minutes(1));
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
