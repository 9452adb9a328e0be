#include "ui/sonde.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "app/commun.h"
#include "app/demande.h"
#include "app/socket.h"
#include "app/utf8.h"
#include "platform/fd.h"

namespace {

constexpr std::string_view prefixeReponse = "OK ";

}  // namespace

std::optional<std::string> versionDeReponse(std::string_view ligne) {
    if (!utf8Valide(ligne)) return std::nullopt;
    if (!ligne.starts_with(prefixeReponse)) return std::nullopt;
    return std::string(ligne.substr(prefixeReponse.size()));
}

std::optional<std::string> versionDuService(const std::string& cheminSocket) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    sansSigpipe(fd.get());
    // The probe runs on the window's main loop: a wedged relay must not hold it.
    delaiLecture(fd.get(), delaiSonde.count());
    delaiEcriture(fd.get(), delaiSonde.count());
    if (connecterUnix(fd.get(), cheminSocket) != 0) return std::nullopt;
    if (!ecrireLigne(fd.get(), Demande::ping())) return std::nullopt;
    // A reply cut short by the time-out or the end is read as it stands.
    const auto ligne = Demande::lireReponse(fd.get(), int(std::chrono::milliseconds(delaiSonde).count())).ligne;
    return versionDeReponse(ligne);
}

namespace {

// One probe in flight on the main loop. It owns its socket and its two
// sources; it frees itself once fin has been called.
struct Sonde {
    Fd fd;
    std::string ligne;
    std::function<void(std::optional<std::string>)> fin;
    guint lecture = 0;
    guint delai = 0;
};

void terminer(Sonde* s, bool lue) {
    if (s->lecture) g_source_remove(s->lecture);
    if (s->delai) g_source_remove(s->delai);
    auto fin = std::move(s->fin);
    std::optional<std::string> r = lue ? versionDeReponse(s->ligne) : std::nullopt;
    delete s;
    fin(std::move(r));
}

gboolean expiree(gpointer donnee) {
    auto* s = static_cast<Sonde*>(donnee);
    s->delai = 0;  // this source ends with this return
    // As a blocking read that times out: what came so far is the line.
    terminer(s, true);
    return G_SOURCE_REMOVE;
}

void armerDelai(Sonde* s) {
    if (s->delai) g_source_remove(s->delai);
    s->delai = g_timeout_add(guint(std::chrono::milliseconds(delaiSonde).count()), expiree, s);
}

gboolean lisible(gint, GIOCondition, gpointer donnee) {
    auto* s = static_cast<Sonde*>(donnee);
    char tampon[512];
    for (;;) {
        // Never past the cap: the blocking probe reads no more than that either.
        const std::size_t reste = std::size_t(Commun::ligneMax) - s->ligne.size();
        const ssize_t n = ::recv(s->fd.get(), tampon, std::min(sizeof tampon, reste), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            armerDelai(s);  // each wait has its own time-out, as each blocking read has
            return G_SOURCE_CONTINUE;
        }
        if (n <= 0) break;
        const std::string_view recu(tampon, std::size_t(n));
        const auto saut = recu.find('\n');
        s->ligne.append(recu.substr(0, saut));
        if (saut != std::string_view::npos || std::int64_t(s->ligne.size()) >= Commun::ligneMax) break;
    }
    s->lecture = 0;  // this source ends with this return
    terminer(s, true);
    return G_SOURCE_REMOVE;
}

gboolean echouee(gpointer donnee) {
    terminer(static_cast<Sonde*>(donnee), false);
    return G_SOURCE_REMOVE;
}

}  // namespace

void sonderService(const std::string& cheminSocket, std::function<void(std::optional<std::string>)> fin) {
    auto* s = new Sonde{Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)), {}, std::move(fin)};
    bool pret = false;
    if (s->fd) {
        sansSigpipe(s->fd.get());
        // A listener whose backlog is full (EAGAIN) counts as no answer: the
        // blocking probe would wait on it, which is what must not happen here.
        // The line is a few bytes on a fresh socket: it fits its buffer whole.
        pret = connecterUnix(s->fd.get(), cheminSocket) == 0 && ecrireLigne(s->fd.get(), Demande::ping());
    }
    if (!pret) {
        g_idle_add(echouee, s);
        return;
    }
    s->lecture = g_unix_fd_add(s->fd.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), lisible, s);
    armerDelai(s);
}
