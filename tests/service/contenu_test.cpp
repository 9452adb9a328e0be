// An exception thrown while a connection is served ends that connection
// only: the test runs the connection thread's body with servers that throw,
// in this process, which would end at once if anything escaped.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/commun.h"
#include "platform/fd.h"
#include "relay/compteur.h"
#include "relay/service.h"

namespace {

// Standard error into an anonymous file while the object lives, where the
// log writes when there is no journal.
class Capture {
public:
    Capture() {
        std::fflush(stderr);
        sauvegarde_.reset(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
        fichier_.reset(::memfd_create("journal-contenu", MFD_CLOEXEC));
        if (!sauvegarde_ || !fichier_ || ::dup2(fichier_.get(), STDERR_FILENO) < 0)
            ADD_FAILURE() << "standard error not captured: " << errno;
    }
    ~Capture() {
        if (sauvegarde_) ::dup2(sauvegarde_.get(), STDERR_FILENO);
    }
    std::string texte() const {
        std::string t;
        char morceau[4096];
        for (off_t pos = 0;;) {
            ssize_t n = ::pread(fichier_.get(), morceau, sizeof morceau, pos);
            if (n <= 0) return t;
            t.append(morceau, std::size_t(n));
            pos += n;
        }
    }

private:
    Fd sauvegarde_, fichier_;
};

// What the peer of a served connection sees: true once the served end is
// closed (end of stream), false if it stays open.
bool fermee(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    char octet;
    return ::recv(fd, &octet, 1, 0) == 0;
}

struct Cas {
    const char* nom;
    void (*servir)(Fd client);
    const char* ligne;
};

}  // namespace

TEST(ConnexionContenue, UneExceptionNeFermeQueSaConnexion) {
    const Cas cas[] = {
        {"allocation refusee", [](Fd) { throw std::bad_alloc(); }, "connexion fermee : std::bad_alloc"},
        {"erreur de la bibliotheque", [](Fd) { throw std::runtime_error("plist illisible"); },
         "connexion fermee : plist illisible"},
        {"valeur quelconque", [](Fd) { throw 42; }, "connexion fermee : exception inconnue"},
        // The client already handed on to an owner of its own when the
        // exception leaves: that owner closes it as the stack unwinds.
        {"client deja confie",
         [](Fd client) {
             Fd proprietaire = std::move(client);
             throw std::length_error("trop long");
         },
         "connexion fermee : trop long"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        int p[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
        Fd test(p[0]), servi(p[1]);

        // Every slot taken, this connection's among them, as the accept loop
        // leaves them when the cap is reached.
        Capture capture;
        int prises = 0;
        while (Compteur::prendre()) ++prises;
        ASSERT_EQ(prises, Commun::connexionsMax);

        std::thread fil(Service::executerConnexion, std::move(servi), c.servir);
        fil.join();

        EXPECT_TRUE(fermee(test.get()));
        EXPECT_TRUE(Compteur::prendre()) << "the slot was given back";
        EXPECT_FALSE(Compteur::prendre());
        for (int i = 0; i < prises; ++i) Compteur::rendre();
        const std::string journal = capture.texte();
        EXPECT_NE(journal.find(std::string("exception dans une connexion, ") + c.ligne), std::string::npos) << journal;
    }
}

// A connection served without an exception gives its slot back too, and
// logs nothing of its own.
TEST(ConnexionContenue, SansExceptionRienDePlus) {
    int p[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
    Fd test(p[0]), servi(p[1]);
    Capture capture;
    ASSERT_TRUE(Compteur::prendre());
    Service::executerConnexion(std::move(servi), [](Fd client) {
        const char ok[] = "OK\n";
        (void)!::send(client.get(), ok, 3, MSG_NOSIGNAL);
    });
    char recu[4] = {};
    EXPECT_EQ(::recv(test.get(), recu, 3, MSG_WAITALL), 3);
    EXPECT_STREQ(recu, "OK\n");
    EXPECT_TRUE(fermee(test.get()));
    int prises = 0;
    while (Compteur::prendre()) ++prises;
    EXPECT_EQ(prises, Commun::connexionsMax) << "the slot was given back";
    for (int i = 0; i < prises; ++i) Compteur::rendre();
    EXPECT_EQ(capture.texte().find("exception"), std::string::npos);
}
