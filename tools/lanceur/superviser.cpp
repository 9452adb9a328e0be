#include "tools/lanceur/superviser.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>

#include "platform/file_serie.h"
#include "platform/lanceur/inscriptions.h"
#include "platform/lanceur/lieu.h"
#include "platform/lanceur/protocole.h"
#include "tools/lanceur/anciennes.h"
#include "tools/lanceur/controle.h"
#include "tools/lanceur/superviseur.h"

namespace Lanceur {

namespace {

constexpr const char* etiquetteFile = "com.quaderlin.orvane.lanceur";
// Beyond the jobs' own grace, for their exits to be seen.
constexpr auto margeArret = std::chrono::seconds(2);

// Decided under the registrations' lock, kept until the process is gone: a
// login item registered meanwhile is either seen here, or registered once
// the control socket is gone, so its writer starts a new supervisor.
bool finirSiVide(FileSerie& file, Superviseur& superviseur, const Lieu& lieu) {
    bool fin = false;
    file.sync([&] {
        std::string erreur;
        Fd verrou = verrouillerInscriptions(lieu, &erreur);
        if (!verrou) return;
        superviseur.relire();
        if (!superviseur.vide()) return;
        ::unlink(lieu.socket().c_str());
        (void)verrou.liberer();  // released by the exit
        fin = true;
    });
    return fin;
}

}  // namespace

int superviser() {
    ::signal(SIGPIPE, SIG_IGN);
    // Blocked before the queue's thread exists, so it inherits the mask and
    // only sigwaitinfo below ever takes these.
    sigset_t attendus;
    sigemptyset(&attendus);
    sigaddset(&attendus, SIGTERM);
    sigaddset(&attendus, SIGINT);
    sigaddset(&attendus, SIGHUP);
    // Raised by the queue when nothing is left to supervise.
    sigaddset(&attendus, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &attendus, nullptr);

    const Lieu lieu = lieuParDefaut();
    std::string erreur;
    if (!preparer(lieu, &erreur)) {
        dire(erreur);
        return 1;
    }
    // Held until the process ends: the kernel releases it, even after a crash.
    Fd verrou(::open(lieu.verrouSuperviseur().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600));
    if (!verrou) {
        dire("cannot open " + lieu.verrouSuperviseur() + ": " + std::strerror(errno));
        return 1;
    }
    if (::flock(verrou.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            dire("another supervisor is already running for this user; exiting");
            return 0;
        }
        dire("cannot lock " + lieu.verrouSuperviseur() + ": " + std::strerror(errno));
        return 1;
    }

    const std::string chemin = lieu.socket();
    struct stat st{};
    if (::lstat(chemin.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            dire(chemin + " exists and is not a socket; move it away");
            return 1;
        }
        // We hold the lock, so no supervisor is behind it.
        ::unlink(chemin.c_str());
        dire("removed a stale control socket left by an earlier supervisor");
    }
    Fd ecoute = ecouterControle(chemin, &erreur);
    if (!ecoute) {
        dire(erreur);
        return 1;
    }

    FileSerie file(etiquetteFile);
    Superviseur superviseur(file, lieu);
    Controle controle(file, [&](std::string_view demande) -> std::string {
        if (demande == demandeRelire) {
            auto e = superviseur.relire();
            return e ? "ERR " + affichable(*e) + "\n" : std::string("OK\n");
        }
        if (demande == demandeListe) return "OK\n" + superviseur.liste();
        return "ERR unknown request\n";
    });
    superviseur.quandVide([] { ::kill(::getpid(), SIGUSR1); });
    file.sync([&] {
        controle.servir(std::move(ecoute));
        // Requests wait on the queue meanwhile, so nothing starts early.
        attendreAnciennes(lieu);
        superviseur.relire();
        dire("supervising " + std::to_string(superviseur.nombreInscriptions()) + " login item(s) from " +
             lieu.dossier);
    });

    for (;;) {
        siginfo_t info{};
        int s = ::sigwaitinfo(&attendus, &info);
        if (s == SIGHUP) {
            file.async([&] { superviseur.relire(); });
            continue;
        }
        if (s == SIGTERM || s == SIGINT) break;
        if (s == SIGUSR1 && finirSiVide(file, superviseur, lieu)) {
            dire("nothing left to supervise; stopping");
            std::fflush(nullptr);
            ::_exit(0);
        }
    }

    dire("stopping the jobs");
    std::promise<void> arretes;
    file.async([&] { superviseur.arreterTout([&] { arretes.set_value(); }); });
    if (arretes.get_future().wait_for(graceArret + margeArret) != std::future_status::ready)
        dire("some jobs did not stop in time");
    ::unlink(chemin.c_str());
    dire("stopped");
    std::fflush(nullptr);
    // The queue's thread is still there: no static destructors under it.
    ::_exit(0);
}

}  // namespace Lanceur
