#include "relay/service.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <exception>
#include <string>
#include <utility>

#include "app/commun.h"
#include "app/socket.h"
#include "peer/pair.h"
#include "platform/dossier.h"
#include "platform/fd.h"
#include "relay/compteur.h"
#include "relay/connexion.h"
#include "watch/surveillance.h"

namespace Service {

namespace {

constexpr int backlog = 128;
// A connection thread needs little stack: buffers live on the heap.
constexpr size_t pileConnexion = 512 * 1024;

using Commun::Niveau;

void servirClient(Fd client) {
    Connexion connexion(client.liberer());
    connexion.servir();
}

// Threads that end a connection wait a while for the next one: a connect
// then costs a wake-up instead of a thread's creation and end, which was
// most of what the service spent on a short connection after the checks.
constexpr int filsEnReserveMax = 16;
constexpr auto reposMax = std::chrono::seconds(10);

struct Reserve {
    std::mutex verrou;
    std::condition_variable arrivee;
    std::deque<int> remis;  // guarded by verrou: handed over, not yet taken
    int enAttente = 0;      // guarded by verrou: threads waiting in attendreSuivante()
};

// Never destroyed: connection threads may still be running at the exit.
Reserve& reserve() {
    static Reserve* r = new Reserve;
    return *r;
}

// Hands the connection to a waiting thread; false when none is free.
bool remettre(int client) noexcept {
    try {
        Reserve& r = reserve();
        std::lock_guard<std::mutex> l(r.verrou);
        // Each descriptor handed over has a waiting thread of its own, so
        // none is left behind when a thread stops waiting.
        if (r.enAttente <= int(r.remis.size())) return false;
        r.remis.push_back(client);
        r.arrivee.notify_one();
        return true;
    } catch (...) {
        return false;
    }
}

// The next connection for this thread, or -1 when it should end: the
// reserve is full, or nothing came for a while.
int attendreSuivante() noexcept {
    try {
        Reserve& r = reserve();
        std::unique_lock<std::mutex> l(r.verrou);
        if (r.enAttente >= filsEnReserveMax) return -1;
        ++r.enAttente;
        r.arrivee.wait_for(l, reposMax, [&r] { return !r.remis.empty(); });
        --r.enAttente;
        if (r.remis.empty()) return -1;
        int client = r.remis.front();
        r.remis.pop_front();
        return client;
    } catch (...) {
        return -1;
    }
}

void* servirConnexion(void* arg) {
    int client = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    do {
        // Named so that a look at the process tells its connections from
        // the threads waiting for one.
        pthread_setname_np(pthread_self(), "orvane-cnx");
        executerConnexion(Fd(client), servirClient);
        pthread_setname_np(pthread_self(), "orvane-repos");
        client = attendreSuivante();
    } while (client >= 0);
    return nullptr;
}

// The log line of a contained exception; a log that cannot be written
// (itself out of memory) is no reason to end the process either.
void signalerException(const char* quoi) noexcept {
    try {
        Commun::journal().ecrire(Niveau::erreur, "exception dans une connexion, connexion fermee : %{public}s",
                                 {quoi});
    } catch (...) {
    }
}

// A detached thread for an admitted connection; false when none could start.
bool demarrerFil(int client) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, pileConnexion);
    pthread_t fil;
    int r = pthread_create(&fil, &attr, servirConnexion, reinterpret_cast<void*>(intptr_t(client)));
    pthread_attr_destroy(&attr);
    return r == 0;
}

void releverLimiteDescripteurs() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    if (lim.rlim_cur >= Commun::descripteursMax) return;
    rlim_t cible = Commun::descripteursMax;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < cible) cible = lim.rlim_max;
    lim.rlim_cur = cible;
    setrlimit(RLIMIT_NOFILE, &lim);
}

[[noreturn]] void boucleAcceptation(int ecoute) {
    for (;;) {
        Fd client(::accept4(ecoute, nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            Commun::journal().ecrire(Niveau::erreur, "accept : errno %d", {errno});
            ::sleep(1);
            continue;
        }
        sansSigpipe(client.get());
        if (!Pair::memeUtilisateur(client.get())) {
            Commun::journal().ecrire(Niveau::defaut, "connexion refusee : pid %d, autre utilisateur",
                                     {Pair::pidPair(client.get())});
            continue;  // closed without a byte
        }
        if (!Compteur::prendre()) {
            ecrireLigne(client.get(), "ERR BUSY");
            continue;
        }
        int fd = client.liberer();
        if (!remettre(fd) && !demarrerFil(fd)) {
            // No thread to serve it: close it as if it had never been admitted.
            ::close(fd);
            Compteur::rendre();
        }
    }
}

}  // namespace

void terminer(int statut) { ::_exit(statut); }

void executerConnexion(Fd client, void (*servir)(Fd client)) noexcept {
    try {
        servir(std::move(client));
    } catch (const std::exception& e) {
        signalerException(e.what());
    } catch (...) {
        signalerException("exception inconnue");
    }
    Compteur::rendre();
}

void lancer() {
    ::signal(SIGPIPE, SIG_IGN);
    releverLimiteDescripteurs();

    const std::string dossier = Commun::dossierGroupe();
    ::mkdir(dossier.c_str(), 0700);
    // A folder already there is used only as the user's own, and writable by
    // nobody else: another user who may write in it could put a socket of
    // their own in the relay's place and hear its clients.
    if (int e = dossierAMoi(dossier, true); e != 0) {
        Commun::journal().ecrire(Niveau::erreur, "dossier du groupe inutilisable : %{public}s : %{private}s",
                                 {e == EPERM ? std::string("n'appartient pas a l'utilisateur") : nomErreurSysteme(e),
                                  dossier});
        terminer(1);
    }

    const std::string cheminVerrou = dossier + "/" + std::string(Commun::nomVerrou);
    // Held until the process ends; the kernel releases the lock at exit.
    static Fd verrou;
    verrou.reset(::open(cheminVerrou.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600));
    const char* appel = "open";
    int erreur = verrou ? 0 : errno;
    if (verrou && ::flock(verrou.get(), LOCK_EX | LOCK_NB) != 0) {
        appel = "flock";
        erreur = errno;
    }
    if (erreur == EWOULDBLOCK) {
        Commun::journal().ecrire(Niveau::defaut, "deja lance, sortie");
        terminer(0);
    }
    if (erreur != 0) {
        // Not another instance: a folder or file we cannot use. Exit 0 would
        // tell the launch service to stop for good; 1 lets it try again.
        Commun::journal().ecrire(Niveau::erreur, "verrou inutilisable : %{public}s : %{public}s : %{private}s",
                                 {appel, nomErreurSysteme(erreur), cheminVerrou});
        terminer(1);
    }

    const std::string cheminSocket = dossier + "/" + std::string(Commun::nomSocket);
    auto adresse = adresseUnix(cheminSocket);
    if (!adresse) {
        Commun::journal().ecrire(Niveau::erreur,
                                 "ENAMETOOLONG : le chemin du socket fait %ld octets, %ld au plus (sun_path) : %{private}s",
                                 {long(cheminSocket.size()), long(Commun::cheminSocketMax), cheminSocket});
        terminer(0);
    }

    struct stat st{};
    if (::lstat(cheminSocket.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            Commun::journal().ecrire(Niveau::erreur, "%{private}s existe et n'est pas un socket", {cheminSocket});
            terminer(0);
        }
        ::unlink(cheminSocket.c_str());
    }

    Fd ecoute(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!ecoute) {
        Commun::journal().ecrire(Niveau::erreur, "socket : errno %d", {errno});
        terminer(1);
    }

    mode_t ancien = ::umask(0177);
    int r = ::bind(ecoute.get(), reinterpret_cast<const sockaddr*>(&*adresse), sizeof *adresse);
    int erreurBind = errno;
    ::umask(ancien);
    if (r == 0) {
        r = ::listen(ecoute.get(), backlog);
        erreurBind = errno;
    }
    if (r != 0) {
        Commun::journal().ecrire(Niveau::erreur, "bind ou listen : errno %d", {erreurBind});
        terminer(1);
    }

    // The watcher owns the listening socket from here on and closes it before
    // an exit; the accept loop only borrows it, for the life of the process.
    const int acceptation = ecoute.get();
    Surveillance::demarrer(std::move(ecoute), cheminSocket, cheminVerrou);
    Commun::journal().ecrire(Niveau::defaut, "Orvane Agent %{public}s a l'ecoute", {Commun::version()});
    // The client is checked at connect; what may happen to it afterwards is
    // the kernel's to prevent (README, "Security model on Linux").
    if (int portee = Pair::porteePtrace(); portee < 2)
        Commun::journal().ecrire(Niveau::defaut,
                                 "kernel.yama.ptrace_scope %{public}s : un programme du meme utilisateur peut "
                                 "prendre la main sur le client apres sa verification (2 ou 3 l'empeche)",
                                 {portee < 0 ? std::string("absent") : std::to_string(portee)});
    boucleAcceptation(acceptation);
}

}  // namespace Service
