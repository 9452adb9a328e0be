#pragma once
// Test fixtures that run the real service binary as a real process, under a
// throwaway uid whose home folder lies in a temporary folder. The user exists
// only inside the service's private mount namespace (a copy of /etc/passwd is
// bind-mounted there), so nothing is added to the machine's user database.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"

namespace essai {

using namespace std::chrono_literals;

inline constexpr uid_t uidEssai = 43210;
inline constexpr uid_t uidAutre = 43211;

// The freshly built bundle "Orvane Agent.app".
std::string paquetConstruit();
// Its executable.
std::string executableConstruit();

// A temporary folder removed with everything in it when the object dies.
class DossierTemporaire {
public:
    explicit DossierTemporaire(std::string_view prefixe = "orvane-essai-");
    ~DossierTemporaire();
    DossierTemporaire(const DossierTemporaire&) = delete;
    DossierTemporaire& operator=(const DossierTemporaire&) = delete;
    const std::string& chemin() const { return chemin_; }

private:
    std::string chemin_;
};

// A copy of a bundle where the relay accepts its clients: a new root-owned
// folder under /opt (not /tmp, whose other users could swap it), removed with
// everything in it at the end. The copy keeps its modes and is named nom.
class InstallationRacine {
public:
    InstallationRacine(const std::string& source, const std::string& nom);
    ~InstallationRacine();
    InstallationRacine(const InstallationRacine&) = delete;
    InstallationRacine& operator=(const InstallationRacine&) = delete;
    const std::string& dossier() const { return dossier_; }
    std::string paquet() const { return dossier_ + "/" + nom_; }

private:
    std::string dossier_;
    std::string nom_;
};

// A home folder for uid (created, owned by uid) and a passwd copy naming it.
class Bac {
public:
    // suffixeHome lengthens the home path (to push the socket path past its limit).
    explicit Bac(uid_t uid = uidEssai, std::string_view suffixeHome = "");
    // An account that exists in the user database the session sees (made by
    // the system's own tools): nothing is created for it, and no passwd copy.
    static Bac compte(uid_t uid, std::string home);
    uid_t uid() const { return uid_; }
    const std::string& racine() const { return dossier_.chemin(); }
    const std::string& home() const { return home_; }
    std::string dossierGroupe() const;
    // Creates the group folder as the service would (0700, owned by the
    // user), for tests that put something of their own in it first.
    void creerDossierGroupe() const;
    std::string socket() const;
    std::string verrou() const;
    // Empty for an account of the user database.
    const std::string& passwd() const { return passwd_; }

private:
    struct Compte {};
    Bac(Compte, uid_t uid, std::string home);

    DossierTemporaire dossier_;
    uid_t uid_;
    std::string home_;
    std::string passwd_;
};

struct Options {
    std::vector<std::string> arguments{"--service"};
    std::optional<mode_t> masque;
    std::optional<std::pair<unsigned long, unsigned long>> limiteFichiers;  // soft, hard
    std::string executable;  // default: executableConstruit()
    std::optional<std::string> entree;  // standard input, else the test's
    bool sortieSeparee = false;         // standard output to its own file
    std::vector<std::string> environnement;  // NAME=value added, in place of an inherited NAME
    bool root = false;                       // stay root instead of the bac's user
};

// A running child process whose standard error goes to a file.
class Processus {
public:
    Processus() = default;
    // Pins the child with a pidfd at once, so that no signal of this object
    // ever reaches another process given the same number later.
    Processus(pid_t pid, std::string journal, std::string sortie = {});
    Processus(Processus&& o) noexcept;
    Processus& operator=(Processus&& o) noexcept;
    ~Processus();

    pid_t pid() const { return pid_; }
    // The exit status, or -1 on time-out (then the process still runs);
    // 128 + signal for a process ended by a signal; -2 when somebody else
    // reaped it.
    int attendre(std::chrono::milliseconds delai = 10s);
    bool vivant();
    // Sends sig through the pidfd; false when the child is already reaped.
    bool signaler(int sig);
    void arreter();  // SIGKILL and reap
    std::string journal() const;
    // Standard output, when it was kept apart from the log.
    std::string sortie() const;
    // True once the log holds texte; false after the delay.
    bool attendreJournal(std::string_view texte, std::chrono::milliseconds delai = 10s) const;

private:
    pid_t pid_ = -1;
    Fd pidfd_;
    std::string journal_;
    std::string sortie_;
    std::optional<int> statut_;
};

// Where a child started by lancer() writes.
struct Sorties {
    // Standard error goes to this file (appended), or to the test's own
    // standard error when empty.
    std::string journal;
    // Standard output goes to this descriptor (a pipe the test reads); when
    // -1, to the journal, or nowhere without one.
    int sortie = -1;
    // Standard error joins standard output instead.
    bool erreurAvecSortie = false;
};

// Starts argv (argv[0] an absolute path) as the test's own user, with env as
// its whole environment (the test's own when empty). An invalid Processus,
// with a test failure, when it could not start.
Processus lancer(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                 const Sorties& sorties = {});

// Starts the service for the bac's user in a private mount namespace.
Processus lancerService(const Bac& bac, const Options& options = {});
// Runs any program (argv[0] an absolute path) the same way: the bac's user,
// its home, standard output kept apart.
Processus lancerComme(const Bac& bac, std::vector<std::string> argv, Options options = {});

// Starts it and waits until it listens; fails the test otherwise.
Processus lancerServicePret(const Bac& bac, const Options& options = {});

// A socket connected to chemin by a short-lived child running as uid, so that
// the peer credentials name that user. Invalid Fd when the connect failed.
Fd connecterComme(uid_t uid, const std::string& chemin);

// n sockets connected to chemin by one short-lived child running as uid;
// fewer when some connects failed.
std::vector<Fd> connecterPlusieursComme(uid_t uid, const std::string& chemin, size_t n);

// Sends envoi (may be empty), then reads until end of stream or the delay.
std::string echanger(int fd, std::string_view envoi, std::chrono::milliseconds delai = 6s);
// Reads until end of stream or the delay.
std::string lireTout(int fd, std::chrono::milliseconds delai = 6s);

// Runs a shell command and returns its exit status.
int shell(const std::string& commande);

// A whole file; empty when it cannot be read.
std::string lireFichier(const std::string& chemin);
// In a forked child: says what failed and why on standard error, exits 127.
[[noreturn]] void echecEnfant(const char* quoi);

}  // namespace essai
