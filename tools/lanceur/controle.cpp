/*
 * Serves the control socket on the serial queue. servir hands the listening socket to the queue,
 * whose callback runs accepter to take pending connections, check the peer's uid and register each
 * client under a queue source id. lire gathers that id's bytes in clients_ until a newline, passes
 * the line after the protocol tag to traiter_, replies through repondre and closes. fermer drops
 * an id and cancels its source, whether after a reply, at end of input or at the deadline.
 */
#include "tools/lanceur/controle.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/lanceur/protocole.h"
#include "tools/lanceur/superviseur.h"

namespace Lanceur {

namespace {

constexpr int attenteEcoute = 16;

// The reply is small; a client that stops reading gets what fits before the deadline.
void repondre(int fd, std::string_view reponse) {
    // One deadline covers the whole reply, not each send; on EAGAIN the loop polls for POLLOUT
    // with what is left of it, and any other error gives up.
    const auto fin = std::chrono::steady_clock::now() + delaiControle;
    size_t fait = 0;
    while (fait < reponse.size()) {
        ssize_t n = ::send(fd, reponse.data() + fait, reponse.size() - fait, MSG_NOSIGNAL);
        if (n > 0) {
            fait += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return;
        auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
        if (reste.count() <= 0) return;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, int(reste.count()));
    }
}

}  // namespace

Fd ecouterControle(const std::string& chemin, std::string* erreur) {
    auto echec = [&](const std::string& quoi) {
        if (erreur) *erreur = quoi + " " + chemin + ": " + std::strerror(errno);
        return Fd();
    };
    auto adresse = adresseControle(chemin);
    if (!adresse) {
        if (erreur) *erreur = "the control socket path is too long: " + chemin;
        return Fd();
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return echec("cannot create a socket for");
    // 0600 from the start, whatever mask the session gave us.
    mode_t ancien = ::umask(0177);
    int r = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*adresse), sizeof *adresse);
    // errno is kept across umask so that echec reports the error of bind.
    int e = errno;
    ::umask(ancien);
    errno = e;
    if (r != 0) return echec("cannot bind");
    if (::listen(fd.get(), attenteEcoute) != 0) return echec("cannot listen on");
    return fd;
}

void Controle::servir(Fd ecoute) {
    reserve_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    file_.surveiller(std::move(ecoute), [this](int fd) { accepter(fd); });
}

void Controle::accepter(int ecoute) {
    for (;;) {
        // Drains every pending connection in one call; EINTR and ECONNABORTED retry, and any other
        // error except the descriptor-table ones ends the call.
        Fd client(::accept4(ecoute, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if ((errno == EMFILE || errno == ENFILE) && reserve_) {
                reserve_.reset();
                // Freeing the reserve makes room to accept one pending connection and drop it at
                // once; the reserve is then reopened, and if that fails the next EMFILE just
                // returns.
                Fd refuse(::accept4(ecoute, nullptr, nullptr, SOCK_CLOEXEC));
                refuse.reset();
                reserve_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
                dire("too many open files: a control connection was closed unanswered");
                continue;
            }
            return;  // EAGAIN: none left
        }
        auto uid = uidPair(client.get());
        if (!uid || *uid != ::getuid()) {
            dire("control connection refused: uid " + (uid ? std::to_string(*uid) : std::string("unknown")) +
                 " is not this user");
            continue;  // closed without a byte
        }
        if (clients_.size() >= clientsMax) continue;
        auto id = std::make_shared<FileSerie::Source>(0);
        // On the queue: the handler cannot run before *id is set.
        *id = file_.surveiller(std::move(client), [this, id](int fd) { lire(*id, fd); });
        clients_.emplace(*id, std::string());
        // Each client is closed after delaiControle at the latest; fermer on an id already removed
        // does nothing, since erase returns 0.
        file_.apres(delaiControle, [this, id] { fermer(*id); });
    }
}

void Controle::lire(FileSerie::Source id, int fd) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    std::string& recu = it->second;
    bool fin = false;
    char tampon[demandeMax];
    for (;;) {
        ssize_t n = ::read(fd, tampon, sizeof tampon);
        if (n > 0) {
            recu.append(tampon, size_t(n));
            // Stops once more than demandeMax bytes are held, so recu holds at most twice
            // demandeMax.
            if (recu.size() > demandeMax) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A zero read is the peer's end, as is any error but EAGAIN, which only means the data so
        // far is all there is.
        if (n == 0 || errno != EAGAIN) fin = true;
        break;
    }
    auto ligne = recu.find('\n');
    // Without a newline yet, the bytes stay in clients_ for the next readiness call.
    if (ligne == std::string::npos) {
        if (recu.size() > demandeMax) {
            repondre(fd, "ERR request too long\n");
            fermer(id);
        } else if (fin) {
            fermer(id);
        }
        return;
    }
    // Anything after the first newline is ignored: one request per connection.
    std::string_view demande(recu.data(), ligne);
    const std::string prefixe = std::string(entete) + " ";
    std::string reponse = demande.starts_with(prefixe) ? traiter_(demande.substr(prefixe.size()))
                                                        : std::string("ERR unknown protocol\n");
    repondre(fd, reponse);
    fermer(id);
}

void Controle::fermer(FileSerie::Source id) {
    if (clients_.erase(id)) file_.annuler(id);
}

}  // namespace Lanceur
