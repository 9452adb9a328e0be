#include "watch/surveillance.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/commun.h"
#include "platform/fd.h"
#include "platform/file_serie.h"
#include "platform/paquet.h"

namespace Surveillance {

namespace {

using Commun::Niveau;

constexpr const char* etiquetteFile = "com.quaderlin.orvane.agent.surveillance";

// The executable: unlinked or renamed over (its link count changes, which
// inotify reports as an attribute change), moved, or written in place.
constexpr std::uint32_t evenementsExecutable = IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE;
// The bundle folder itself: deleted or moved.
constexpr std::uint32_t evenementsPaquet = IN_DELETE_SELF | IN_MOVE_SELF;
// A folder whose entries change: an item added, removed or moved.
constexpr std::uint32_t evenementsDossier = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Events are only counted, never parsed; a read takes whatever fits.
constexpr size_t tamponEvenements = 4096;

// All of it is read and written on the queue only.
struct Etat {
    Fd ecoute;                 // the service's listening socket, closed before an exit
    int notifications = -1;    // the inotify descriptor, owned by the queue as a source
    std::string executable;
    struct stat origine{};
    std::string socket;
    std::string verrou;
    bool verificationPrevue = false;
    std::int64_t absences = 0;
};

// Both live as long as the process and are never destroyed: the exits end it
// with _exit from the queue's own thread, and no static destructor may join
// or free what that thread is using.
FileSerie& file() {
    static FileSerie* f = new FileSerie(etiquetteFile);
    return *f;
}

Etat& etat() {
    static Etat* e = new Etat;
    return *e;
}

void verifier();

void prevoir() {
    Etat& e = etat();
    if (e.verificationPrevue) return;  // merged into the pending check
    e.verificationPrevue = true;
    file().apres(attenteVerification, verifier);
}

bool memeFichier(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The accept loop and connection threads are still running: end the process
// without static destructors. The log is written synchronously, so nothing of
// ours is buffered; stdio is flushed in case a library wrote through it.
[[noreturn]] void sortir(int statut) {
    etat().ecoute.reset();
    std::fflush(nullptr);
    ::_exit(statut);
}

void verifier() {
    Etat& e = etat();
    e.verificationPrevue = false;
    struct stat st{};
    if (::stat(e.executable.c_str(), &st) == 0) {
        e.absences = 0;
        if (memeFichier(st, e.origine)) return;
        Commun::journal().ecrire(Niveau::defaut, "nouvelle version installee, sortie pour relance par launchd");
        sortir(codeRelance);
    }
    if (++e.absences >= verificationsAbsent) {
        Commun::journal().ecrire(Niveau::defaut, "application retiree, arret");
        ::unlink(e.socket.c_str());
        ::unlink(e.verrou.c_str());
        sortir(0);
    }
    prevoir();
}

void lire(int fd) {
    alignas(inotify_event) char tampon[tamponEvenements];
    bool evenement = false;
    for (;;) {
        ssize_t n = ::read(fd, tampon, sizeof tampon);
        if (n > 0) {
            evenement = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EAGAIN: drained
    }
    // Which event fired does not matter: the check looks at the file itself.
    if (evenement) prevoir();
}

// A path that cannot be watched is skipped silently; the others still are.
void surveiller(const std::string& chemin, std::uint32_t evenements) {
    Etat& e = etat();
    if (e.notifications < 0) {
        Fd notifications(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (!notifications) return;
        e.notifications = notifications.get();
        file().surveiller(std::move(notifications), lire);
    }
    // The watch lasts as long as the process: its descriptor is never needed again.
    ::inotify_add_watch(e.notifications, chemin.c_str(), evenements);
}

std::optional<std::string> resoudre(const std::string& chemin) {
    char* r = ::realpath(chemin.c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string resolu(r);
    std::free(r);
    return resolu;
}

std::string parent(const std::string& chemin) {
    return std::filesystem::path(chemin).parent_path().string();
}

}  // namespace

void demarrer(Fd ecoute, const std::string& socket, const std::string& verrou) {
    // Kept even when nothing can be watched: the accept loop borrows it.
    file().sync([&] { etat().ecoute = std::move(ecoute); });
    auto lien = Paquet::executable();
    if (!lien) return;
    auto executable = resoudre(*lien);
    if (!executable) return;
    struct stat origine{};
    if (::stat(executable->c_str(), &origine) != 0) return;

    file().sync([&] {
        Etat& e = etat();
        e.executable = *executable;
        e.origine = origine;
        e.socket = socket;
        e.verrou = verrou;
        surveiller(e.executable, evenementsExecutable);

        // Outside a bundle layout, the bundle is the executable's folder.
        std::string paquet = Paquet::paquetDe(e.executable).value_or(parent(e.executable));
        paquet = resoudre(paquet).value_or(paquet);
        if (std::filesystem::path(paquet).extension() == ".app") {
            surveiller(paquet, evenementsPaquet);
            surveiller(parent(paquet), evenementsDossier);
        } else {
            surveiller(parent(e.executable), evenementsDossier);
        }
    });
}

}  // namespace Surveillance
