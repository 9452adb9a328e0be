#include "tools/lanceur/anciennes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/lanceur/fichier.h"
#include "tools/lanceur/superviseur.h"

namespace Lanceur {

namespace {

// A record holds one short line per running job: anything larger is not ours.
constexpr size_t tailleMax = 64 * 1024;
// Field 22 of /proc/<pid>/stat, counted from the state (field 3) after the name.
constexpr int champDepart = 22 - 3;

using Horloge = std::chrono::steady_clock;

// The process's start time in clock ticks since boot, which with the pid
// names one process for good.
std::optional<unsigned long long> depart(pid_t pid) {
    Fd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    char tampon[1024];
    ssize_t n = ::read(fd.get(), tampon, sizeof tampon - 1);
    if (n <= 0) return std::nullopt;
    std::string_view texte(tampon, size_t(n));
    // The name may hold spaces and parentheses: the fields start after the last ')'.
    auto fin = texte.rfind(')');
    if (fin == std::string_view::npos) return std::nullopt;
    texte.remove_prefix(fin + 1);
    for (int champ = 0; champ <= champDepart; ++champ) {
        while (!texte.empty() && texte.front() == ' ') texte.remove_prefix(1);
        auto espace = texte.find(' ');
        std::string_view valeur = texte.substr(0, espace);
        if (champ == champDepart) {
            unsigned long long v = 0;
            auto r = std::from_chars(valeur.data(), valeur.data() + valeur.size(), v);
            if (r.ec != std::errc() || r.ptr != valeur.data() + valeur.size()) return std::nullopt;
            return v;
        }
        if (espace == std::string_view::npos) return std::nullopt;
        texte.remove_prefix(espace);
    }
    return std::nullopt;
}

// The recorded process, pinned by a pidfd, when it is still the one recorded.
Fd ouvrirSiMeme(pid_t pid, unsigned long long debut) {
    if (pid <= 0) return Fd();
    Fd pidfd(int(::syscall(SYS_pidfd_open, pid, 0)));
    // Read after the pidfd exists: a match now means the pidfd names that process.
    if (!pidfd || depart(pid) != debut) return Fd();
    return pidfd;
}

// True once the process has ended (or its pidfd cannot be polled).
bool finiAvant(int pidfd, Horloge::time_point limite) {
    for (;;) {
        auto reste = std::chrono::ceil<std::chrono::milliseconds>(limite - Horloge::now()).count();
        pollfd p{pidfd, POLLIN, 0};
        int r = ::poll(&p, 1, int(std::max<long long>(reste, 0)));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return true;
    }
}

struct Ancienne {
    pid_t pid;
    Fd pidfd;
};

}  // namespace

void noterEnCours(const Lieu& lieu, const std::vector<pid_t>& pids) {
    static bool echecDit = false;
    std::string texte;
    for (pid_t pid : pids)
        // Our own unreaped child: its pid and start time cannot change under us.
        if (auto d = depart(pid)) texte += std::to_string(pid) + " " + std::to_string(*d) + "\n";
    std::string erreur;
    if (!remplacerFichier(lieu.tachesEnCours(), texte, 0600, &erreur) && !echecDit) {
        echecDit = true;
        dire("cannot record the running jobs: " + erreur);
    }
}

void attendreAnciennes(const Lieu& lieu) {
    const std::string chemin = lieu.tachesEnCours();
    // Missing (no earlier supervisor) or unreadable, there is nothing to wait for.
    const std::string texte = lireFichier(chemin, tailleMax, nullptr).value_or("");
    std::vector<Ancienne> vivantes;
    size_t debutLigne = 0;
    while (debutLigne < texte.size()) {
        size_t finLigne = texte.find('\n', debutLigne);
        if (finLigne == std::string::npos) break;  // a line cut short was never complete
        std::string_view ligne(texte.data() + debutLigne, finLigne - debutLigne);
        debutLigne = finLigne + 1;
        auto espace = ligne.find(' ');
        if (espace == std::string_view::npos) continue;
        pid_t pid = 0;
        unsigned long long debut = 0;
        auto a = std::from_chars(ligne.data(), ligne.data() + espace, pid);
        auto b = std::from_chars(ligne.data() + espace + 1, ligne.data() + ligne.size(), debut);
        if (a.ec != std::errc() || a.ptr != ligne.data() + espace || b.ec != std::errc() ||
            b.ptr != ligne.data() + ligne.size())
            continue;
        if (Fd pidfd = ouvrirSiMeme(pid, debut)) vivantes.push_back({pid, std::move(pidfd)});
    }
    ::unlink(chemin.c_str());
    if (vivantes.empty()) return;

    dire("waiting for " + std::to_string(vivantes.size()) + " job(s) of an earlier supervisor to end");
    auto limite = Horloge::now() + graceAnciennes;
    for (Ancienne& a : vivantes) {
        if (finiAvant(a.pidfd.get(), limite)) continue;
        ::syscall(SYS_pidfd_send_signal, a.pidfd.get(), SIGKILL, nullptr, 0);
        dire("pid " + std::to_string(a.pid) + " of an earlier supervisor did not end within " +
             std::to_string(graceAnciennes.count()) + " s; killed");
    }
    limite = Horloge::now() + graceAnciennes;
    for (Ancienne& a : vivantes) finiAvant(a.pidfd.get(), limite);
}

}  // namespace Lanceur
