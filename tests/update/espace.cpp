#include "tests/update/espace.h"

#include <fcntl.h>
#include <signal.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/commun.h"
#include "tests/update/traces.h"
#include "platform/arbre.h"
#include "platform/fd.h"

namespace Espace {

namespace {

constexpr const char* hotes = "/etc/hosts";
constexpr const char* autorites = "/etc/ssl/certs/ca-certificates.crt";
// A host that resolves to loopback but that the server's certificate does not name.
constexpr const char* hoteEtranger = "autre.example";

std::optional<std::string>& manque() {
    static std::optional<std::string> m = std::string("the test world was not entered");
    return m;
}
std::string& dossierRacine() {
    static std::string r;
    return r;
}
std::string& dossierTemporaire() {
    static std::string t;
    return t;
}

std::string erreur(const std::string& quoi) { return quoi + ": " + std::strerror(errno); }

bool lireTout(const std::string& chemin, std::string& contenu) {
    std::ifstream f(chemin, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    contenu = s.str();
    return true;
}

bool ecrireTout(const std::string& chemin, const std::string& contenu) {
    std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
    f << contenu;
    return bool(f);
}

std::optional<std::string> allumerBoucleLocale() {
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s) return erreur("socket");
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0) return erreur("SIOCGIFFLAGS lo");
    ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(s.get(), SIOCSIFFLAGS, &ifr) != 0) return erreur("SIOCSIFFLAGS lo");
    return std::nullopt;
}

std::optional<std::string> recouvrir(const std::string& copie, const char* original) {
    if (::mount(copie.c_str(), original, nullptr, MS_BIND, nullptr) != 0) return erreur(std::string("bind ") + original);
    return std::nullopt;
}

// Runs the rest of the process as the first process of a new process
// namespace: when it ends, however it ends, the kernel kills whatever it
// left running (a server, a file-system daemon), and the mounts and the
// network go with them. The parent only waits and passes the status on.
std::optional<std::string> devenirInit() {
    // The parent holds the write end for as long as it lives, so the child
    // can tell whether it died before the death signal was armed.
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) return erreur("pipe");
    Fd lecture(tube[0]), ecriture(tube[1]);
    pid_t enfant = ::fork();
    if (enfant < 0) return erreur("fork");
    if (enfant > 0) {
        lecture.reset();
        int etat = 0;
        while (::waitpid(enfant, &etat, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(etat) ? WEXITSTATUS(etat) : 128 + WTERMSIG(etat));
    }
    ecriture.reset();
    // A parent killed by a time-out takes the tests down with it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(1);
    pollfd p{lecture.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) != 0) ::_exit(1);
    return std::nullopt;
}

std::optional<std::string> preparer() {
    if (::geteuid() != 0) return std::string("needs root: private namespaces, FUSE and loop mounts");
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID) != 0) return erreur("unshare");
    if (auto e = devenirInit()) return e;
    // Nothing mounted from here on may reach the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return erreur("make / private");
    // Process numbers under /proc must be those of the new namespace, for
    // the tests and for the tools they run (the sanitizers read them).
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) return erreur("mount /proc");
    if (auto e = allumerBoucleLocale()) return e;

    std::string racine = ORVANE_ESPACE;
    ::mkdir(racine.c_str(), 0755);
    if (::mount("tmpfs", racine.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return erreur("tmpfs on " + racine);
    dossierRacine() = racine;
    dossierTemporaire() = racine + "/tmp";
    if (::mkdir(dossierTemporaire().c_str(), 01777) != 0 || ::chmod(dossierTemporaire().c_str(), 01777) != 0)
        return erreur("mkdir tmp");
    ::setenv("TMPDIR", dossierTemporaire().c_str(), 1);

    std::string site(Commun::siteHost);
    std::string h = "127.0.0.1 localhost\n::1 localhost\n127.0.0.1 " + site + " www." + site + " " + hoteEtranger + "\n";
    if (!ecrireTout(racine + "/hosts", h)) return erreur("write hosts");
    if (auto e = recouvrir(racine + "/hosts", hotes)) return e;

    std::string systeme, essai;
    if (!lireTout(autorites, systeme)) return erreur(autorites);
    if (!lireTout(ORVANE_TLS "/ca.pem", essai)) return erreur(ORVANE_TLS "/ca.pem");
    if (!ecrireTout(racine + "/ca-certificates.crt", systeme + "\n" + essai)) return erreur("write CA bundle");
    if (auto e = recouvrir(racine + "/ca-certificates.crt", autorites)) return e;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> entrer() {
    manque() = preparer();
    return manque();
}

const std::optional<std::string>& absence() { return manque(); }
const std::string& racine() { return dossierRacine(); }
const std::string& temporaire() { return dossierTemporaire(); }

std::string nouveauDossier(const std::string& nom) {
    static std::atomic<int> suivant{0};
    std::string chemin = racine() + "/" + nom + "-" + std::to_string(suivant++);
    ::mkdir(chemin.c_str(), 0755);
    return chemin;
}

void nettoyer() {
    if (racine().empty()) return;
    auto montages = Traces::montagesSous(racine() + "/");
    for (auto i = montages.rbegin(); i != montages.rend(); ++i) ::umount2(i->c_str(), MNT_DETACH);
    for (const auto& nom : Traces::entrees(temporaire())) supprimerArbre(temporaire() + "/" + nom);
}

}  // namespace Espace
