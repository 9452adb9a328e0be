// The service as a real process: files, lock, limits, other users.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/bac.h"

namespace fs = std::filesystem;
using namespace essai;

namespace {

// Returns a marker text when the connection fails, so a failed EXPECT_EQ shows that instead of an
// empty reply.
std::string ping(uid_t uid, const std::string& socket) {
    Fd fd = connecterComme(uid, socket);
    if (!fd) return "<no connection>";
    return echanger(fd.get(), "ORVANE-AGENT/1 PING\n");
}

// Returns the "Max open files" line of /proc/<pid>/limits, which holds the soft limit, the hard
// limit and the unit. It returns an empty string if no line matches.
std::string limitesFichiers(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/limits");
    std::string ligne;
    while (std::getline(f, ligne))
        if (ligne.starts_with("Max open files")) return ligne;
    return {};
}

}  // namespace

// One Bac is kept for all three rounds, so each later start finds the socket the previous round
// left behind.
TEST(Service, EcouteEtRepondAuPing) {
    Bac bac;
    // Masks 0, 022 and 0777 show that the socket, lock and folder modes do not depend on the
    // inherited umask.
    for (mode_t masque : {mode_t(0), mode_t(022), mode_t(0777)}) {
        Options options;
        options.masque = masque;
        Processus p = lancerServicePret(bac, options);
        struct stat st{};
        ASSERT_EQ(::lstat(bac.socket().c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        // The 07777 mask keeps the permission bits plus setuid, setgid and sticky, so any extra
        // bit also fails the check.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "umask " << masque;
        EXPECT_EQ(st.st_uid, bac.uid());
        ASSERT_EQ(::stat(bac.verrou().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // The bac's home starts empty: every level down to the group folder
        // is the service's own, private whatever the mask.
        for (const std::string& dossier : {bac.home() + "/Library", bac.home() + "/Library/Group Containers",
                                           bac.dossierGroupe()}) {
            ASSERT_EQ(::stat(dossier.c_str(), &st), 0) << dossier;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << dossier << ", umask " << masque;
            EXPECT_EQ(st.st_uid, bac.uid()) << dossier;
        }
        // The inherited mask is back after the bind.
        std::ifstream statut("/proc/" + std::to_string(p.pid()) + "/status");
        std::string ligne, umask;
        while (std::getline(statut, ligne))
            if (ligne.starts_with("Umask:")) umask = ligne;
        char attendu[16];
        // With %04o, masque 022 prints "0022", which is the form the Umask line uses.
        std::snprintf(attendu, sizeof attendu, "%04o", masque);
        EXPECT_NE(umask.find(attendu), std::string::npos) << umask;

        EXPECT_EQ(ping(bac.uid(), bac.socket()), "OK 1.0.0\n");
        EXPECT_TRUE(p.attendreJournal("Orvane Agent 1.0.0 a l'ecoute"));
        p.arreter();  // leaves a stale socket for the next round
    }
}

TEST(Service, SecondeInstance) {
    Bac bac;
    Processus premier = lancerServicePret(bac);
    struct stat avant{};
    ASSERT_EQ(::lstat(bac.socket().c_str(), &avant), 0);
    // The second instance is expected to quit rather than serve, so its exit is awaited instead of
    // readiness.
    Processus second = lancerService(bac);
    EXPECT_EQ(second.attendre(), 0);
    // A zero wait is enough here, because the process has already exited and its log is complete.
    EXPECT_TRUE(second.attendreJournal("deja lance, sortie", 0s));
    struct stat apres{};
    ASSERT_EQ(::lstat(bac.socket().c_str(), &apres), 0);
    // The same inode proves the second instance neither unlinked nor recreated the live socket.
    EXPECT_EQ(avant.st_ino, apres.st_ino) << "the socket is untouched";
    EXPECT_EQ(ping(bac.uid(), bac.socket()), "OK 1.0.0\n");
}

// Only another instance holding the lock means "already running": exit 0,
// which the launch service takes as a stop. A lock that cannot be opened or
// taken is a failure (exit 1), so the launch service tries again.
TEST(Service, VerrouTenuOuInutilisable) {
    {
        Bac bac;
        bac.creerDossierGroupe();
        // The test holds the exclusive lock itself, on a file owned by the service's user. The
        // held lock is then the only thing that makes this file differ from the service's own.
        Fd tenu(::open(bac.verrou().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(tenu);
        ASSERT_EQ(::fchown(tenu.get(), bac.uid(), bac.uid()), 0);
        ASSERT_EQ(::flock(tenu.get(), LOCK_EX | LOCK_NB), 0);
        Processus p = lancerService(bac);
        EXPECT_EQ(p.attendre(), 0) << p.journal();
        EXPECT_TRUE(p.attendreJournal("deja lance, sortie", 0s)) << p.journal();
        EXPECT_FALSE(fs::exists(bac.socket()));
    }
    // Each preparer damages a fresh Bac after its group folder exists. The expected log line ends
    // with <private> where a path would be.
    struct Cas {
        const char* nom;
        std::function<void(const Bac&)> preparer;
        const char* ligne;
    } cas[] = {
        {"a folder at the lock's path", [](const Bac& b) { fs::create_directory(b.verrou()); },
         "verrou inutilisable : open : EISDIR : <private>"},
        {"a group folder the user cannot write",
         [](const Bac& b) { ASSERT_EQ(::chmod(b.dossierGroupe().c_str(), 0500), 0); },
         "verrou inutilisable : open : EACCES : <private>"},
        {"a link at the lock's path",
         [](const Bac& b) { fs::create_symlink(b.racine() + "/ailleurs", b.verrou()); },
         "verrou inutilisable : open : ELOOP : <private>"},
        // Another user could put a socket of their own in the relay's place.
        {"a group folder of another user, open to all",
         [](const Bac& b) {
             // Changing the owner to another uid needs root, which is what these tests run as.
             ASSERT_EQ(::chown(b.dossierGroupe().c_str(), b.uid() + 1, b.uid() + 1), 0);
             ASSERT_EQ(::chmod(b.dossierGroupe().c_str(), 0777), 0);
         },
         "dossier du groupe inutilisable : n'appartient pas a l'utilisateur : <private>"},
        {"a link at the group folder's path",
         [](const Bac& b) {
             // The link points at a real directory, so the only defect left is the link itself.
             // The service still reports ENOTDIR.
             fs::rename(b.dossierGroupe(), b.racine() + "/groupe");
             fs::create_symlink(b.racine() + "/groupe", b.dossierGroupe());
         },
         "dossier du groupe inutilisable : ENOTDIR : <private>"},
    };
    for (const auto& c : cas) {
        Bac bac;
        bac.creerDossierGroupe();
        c.preparer(bac);
        Processus p = lancerService(bac);
        EXPECT_EQ(p.attendre(), 1) << c.nom << "\n" << p.journal();
        EXPECT_TRUE(p.attendreJournal(c.ligne, 0s)) << c.nom << "\n" << p.journal();
        // A failure of this kind must not be logged as an instance that is already running.
        EXPECT_EQ(p.journal().find("deja lance"), std::string::npos) << c.nom;
        EXPECT_FALSE(fs::exists(bac.socket())) << c.nom;
    }
}

// The user's own group folder that others may write, however it came to be
// so, is closed to them before the socket is made in it.
TEST(Service, DossierDuGroupeOuvertATous) {
    Bac bac;
    bac.creerDossierGroupe();
    // The folder belongs to the user, so the service tightens its mode to 0700 and starts, instead
    // of refusing.
    ASSERT_EQ(::chmod(bac.dossierGroupe().c_str(), 0777), 0);
    Processus p = lancerServicePret(bac);
    struct stat st{};
    ASSERT_EQ(::stat(bac.dossierGroupe().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(Service, AutreChoseQuUnSocketAuChemin) {
    enum class Sorte { fichier, dossier, lienVersSocket };
    for (Sorte sorte : {Sorte::fichier, Sorte::dossier, Sorte::lienVersSocket}) {
        Bac bac;
        bac.creerDossierGroupe();
        // Declared at loop scope so the other service stays alive after the switch, and the link
        // points at a socket in use while this service runs.
        Processus ailleurs;
        switch (sorte) {
            case Sorte::fichier: {
                std::ofstream(bac.socket()) << "garde";
                break;
            }
            case Sorte::dossier: fs::create_directory(bac.socket()); break;
            case Sorte::lienVersSocket: {
                // A link to a live socket of another service.
                Bac autre;
                ailleurs = lancerServicePret(autre);
                fs::create_symlink(autre.socket(), bac.socket());
                break;
            }
        }
        Processus p = lancerService(bac);
        // In each case the service exits 0 and leaves the object it found untouched.
        EXPECT_EQ(p.attendre(), 0);
        EXPECT_TRUE(p.attendreJournal("<private> existe et n'est pas un socket", 0s)) << p.journal();
        struct stat st{};
        // lstat, not stat, so a link is seen as a link and not as the socket it points to.
        ASSERT_EQ(::lstat(bac.socket().c_str(), &st), 0);
        if (sorte == Sorte::fichier) {
            std::ifstream f(bac.socket());
            std::string contenu;
            f >> contenu;
            EXPECT_EQ(contenu, "garde");
        }
        if (sorte == Sorte::dossier) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
        if (sorte == Sorte::lienVersSocket) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
    }
}

TEST(Service, CheminDuSocketTropLong) {
    // The group folder adds 60 bytes and the socket name 11 to the home.
    Bac court;
    // The default Bac's socket path length is measured so the extra home text can bring the path
    // to exactly 104 bytes, then 103. The ASSERTs check that the arithmetic landed there.
    const size_t base = court.socket().size();
    Bac bac(uidEssai, std::string(104 - base, 'h'));
    ASSERT_EQ(bac.socket().size(), 104u);
    Processus p = lancerService(bac);
    EXPECT_EQ(p.attendre(), 0);
    EXPECT_TRUE(p.attendreJournal(
        "ENAMETOOLONG : le chemin du socket fait 104 octets, 103 au plus (sun_path) : <private>", 0s))
        << p.journal();

    // One byte shorter is accepted: the service starts and answers its user.
    Bac juste(uidEssai, std::string(103 - base, 'h'));
    ASSERT_EQ(juste.socket().size(), 103u);
    Processus q = lancerServicePret(juste);
    EXPECT_EQ(ping(juste.uid(), juste.socket()), "OK 1.0.0\n");
}

// The cases show the rule. A soft limit under 1024 is raised to 1024, but never above the hard
// limit, so 256/512 gives 512/512. A soft limit already at 1024 or more stays as it is, and the
// hard limit never changes.
TEST(Service, LimiteDeDescripteurs) {
    struct Cas {
        unsigned long doux, dur;
        const char* attendu;
    } cas[] = {
        {256, 512, "512                  512"},
        {256, 4096, "1024                 4096"},
        {4096, 8192, "4096                 8192"},
    };
    for (const auto& c : cas) {
        Bac bac;
        Options options;
        options.limiteFichiers = std::pair{c.doux, c.dur};
        Processus p = lancerServicePret(bac, options);
        // The expected text includes the column spacing of /proc limits, so both numbers must
        // appear side by side.
        EXPECT_NE(limitesFichiers(p.pid()).find(c.attendu), std::string::npos) << limitesFichiers(p.pid());
    }
}

TEST(Service, AutreUtilisateurNeRecoitRien) {
    Bac bac;
    Processus p = lancerServicePret(bac);
    // This test runs as root: another user than the service's.
    Fd fd = connecterComme(0, bac.socket());
    ASSERT_TRUE(fd);
    // A peer of another user gets no reply at all; the socket is just closed, so the read is
    // empty.
    EXPECT_EQ(echanger(fd.get(), "ORVANE-AGENT/1 PING\n"), "");
    // The peer's pid is the short-lived child that connected.
    EXPECT_TRUE(p.attendreJournal("connexion refusee : pid ")) << p.journal();
    // The pid must be a nonzero decimal with no leading zero.
    std::regex motif("connexion refusee : pid [1-9][0-9]*, autre utilisateur");
    EXPECT_TRUE(std::regex_search(p.journal(), motif)) << p.journal();
    // A refused peer does not stop the service from serving its own user.
    EXPECT_EQ(ping(bac.uid(), bac.socket()), "OK 1.0.0\n") << "the service still serves its user";
}

