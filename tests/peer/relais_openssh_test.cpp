// The relay end to end: the real service, the signed stand-in client in a
// root-owned folder, and real OpenSSH (ssh-agent, ssh-add, ssh-keygen, ssh,
// sshd) and gpg-agent, all under a throwaway user.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "relay/messages.h"
#include "tests/peer/installation.h"
#include "tests/support/bac.h"

namespace fs = std::filesystem;
using namespace essai;

namespace {

// What executer brings back: the exit status, the standard output and the process's journal.
struct Resultat {
    int statut;
    std::string sortie;
    std::string erreurs;
};

// A port nobody listens on right now.
int portLibre() {
    // Binding to port 0 on loopback lets the kernel pick a port, which getsockname reads back. The
    // socket is not kept, so sshd can bind the port later.
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port);
}

class Relais : public ::testing::Test {
protected:
    void SetUp() override {
        // The user's own folder, mode 0700. The socket inside it exists only once demarrerAgent
        // has started ssh-agent.
        dossierAgent = bac.racine() + "/agent";
        fs::create_directories(dossierAgent);
        ASSERT_EQ(::chown(dossierAgent.c_str(), bac.uid(), bac.uid()), 0);
        ::chmod(dossierAgent.c_str(), 0700);
        socketAgent = dossierAgent + "/ssh-agent.sock";
        service = lancerServicePret(bac);
    }

    // Runs a program as the bac's user and waits for it.
    Resultat executer(std::vector<std::string> argv, std::vector<std::string> env = {},
                      std::optional<std::string> entree = std::nullopt) {
        Options o;
        o.environnement = std::move(env);
        o.entree = std::move(entree);
        Processus p = lancerComme(bac, std::move(argv), o);
        // Waits up to 30 s for the program to exit.
        int statut = p.attendre(std::chrono::seconds(30));
        return {statut, p.sortie(), p.journal()};
    }

    // The same program with the agent reached directly, or through the relay.
    Resultat direct(std::vector<std::string> argv, std::optional<std::string> entree = std::nullopt) {
        // The agent's socket given straight to the program.
        return executer(std::move(argv), {"SSH_AUTH_SOCK=" + socketAgent}, std::move(entree));
    }
    Resultat parLeRelais(std::vector<std::string> argv, std::optional<std::string> entree = std::nullopt,
                         const std::string& autreSocket = {}) {
        // The client in connect mode runs what follows "--", relaying to the given socket, or the
        // fixture's agent by default.
        std::vector<std::string> tout{installation.executable(), "connect",
                                      autreSocket.empty() ? socketAgent : autreSocket, "--"};
        tout.insert(tout.end(), argv.begin(), argv.end());
        // SSH_AUTH_SOCK names a path that does not exist, so output that matches the direct run
        // came through the client.
        return executer(std::move(tout), {"SSH_AUTH_SOCK=/nonexistent"}, std::move(entree));
    }

    // An OpenSSH agent holding an ed25519 and an RSA key.
    void demarrerAgent() {
        // -D keeps ssh-agent in the foreground, so this Processus holds it, and -a sets its socket
        // path.
        agent = lancerComme(bac, {"/usr/bin/ssh-agent", "-D", "-a", socketAgent});
        // Polls up to about 20 s (2000 × 10 ms) for the socket to appear.
        for (int i = 0; i < 2000 && !fs::exists(socketAgent); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(socketAgent)) << agent.journal();
        for (const char* type : {"ed25519", "rsa"}) {
            std::string cle = dossierAgent + "/id_" + type;
            // No passphrase, and a comment "cle-<type>" that the listing test looks for.
            ASSERT_EQ(executer({"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-C", std::string("cle-") + type,
                                "-f", cle})
                          .statut,
                      0);
            ASSERT_EQ(direct({"/usr/bin/ssh-add", cle}).statut, 0);
        }
    }

    // A signed request line, sent as it is by the stand-in; what came back.
    std::string brut(const std::string& envoi) {
        // The whole string is written to the client's standard input, which it sends on unchanged.
        return executer({installation.executable(), "brut"}, {}, envoi).sortie;
    }

    Bac bac;
    Installation installation;
    Processus service;
    Processus agent;
    std::string dossierAgent;
    std::string socketAgent;
};

}  // namespace

TEST_F(Relais, ListeEtSignatureCommeEnDirect) {
    demarrerAgent();
    // -l lists fingerprints and -L public keys. Through the relay, each must match the direct
    // output exactly.
    for (const char* option : {"-l", "-L"}) {
        Resultat d = direct({"/usr/bin/ssh-add", option});
        Resultat r = parLeRelais({"/usr/bin/ssh-add", option});
        ASSERT_EQ(d.statut, 0);
        EXPECT_EQ(r.statut, 0) << r.erreurs;
        EXPECT_EQ(r.sortie, d.sortie);
        EXPECT_NE(d.sortie.find("cle-ed25519"), std::string::npos);
        EXPECT_NE(d.sortie.find("cle-rsa"), std::string::npos);
    }

    // A signature made through the relay verifies.
    std::string message = dossierAgent + "/message";
    std::ofstream(message) << "bonjour";
    ASSERT_EQ(::chown(message.c_str(), bac.uid(), bac.uid()), 0);
    // Each signature made through the relay is checked by ssh-keygen alone, against an
    // allowed-signers file holding just that key.
    for (const char* type : {"ed25519", "rsa"}) {
        std::string pub = dossierAgent + "/id_" + type + ".pub";
        Resultat signe = parLeRelais({"/usr/bin/ssh-keygen", "-Y", "sign", "-f", pub, "-n", "file", message});
        ASSERT_EQ(signe.statut, 0) << signe.erreurs << service.journal();
        std::ifstream publique(pub);
        std::string cle;
        std::getline(publique, cle);
        std::string autorises = dossierAgent + "/allowed_signers";
        std::ofstream(autorises) << "essai@orvane " << cle << "\n";
        Resultat verifie = executer({"/usr/bin/ssh-keygen", "-Y", "verify", "-f", autorises, "-I", "essai@orvane",
                                     "-n", "file", "-s", message + ".sig"},
                                    {}, std::string("bonjour"));
        EXPECT_EQ(verifie.statut, 0) << verifie.erreurs;
        // Removed before the next key signs the same message.
        fs::remove(message + ".sig");
    }
    EXPECT_TRUE(service.attendreJournal("relais ouvert, pid ")) << service.journal();
}

// Every change request through the relay must fail, and the agent must still list exactly the keys
// it listed before.
TEST_F(Relais, ChangementsRefusesEtClesIntactes) {
    demarrerAgent();
    const std::string avant = direct({"/usr/bin/ssh-add", "-l"}).sortie;
    std::string autre = dossierAgent + "/id_autre";
    ASSERT_EQ(executer({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", autre}).statut, 0);

    struct Cas {
        std::vector<std::string> argv;
        std::optional<std::string> entree;
    } cas[] = {
        {{"/usr/bin/ssh-add", "-D"}, std::nullopt},
        {{"/usr/bin/ssh-add", autre}, std::nullopt},
        {{"/usr/bin/ssh-add", "-d", dossierAgent + "/id_rsa.pub"}, std::nullopt},
        {{"/usr/bin/ssh-add", "-x"}, std::string("verrou\nverrou\n")},
    };
    for (const auto& c : cas) {
        Resultat r = parLeRelais(c.argv, c.entree);
        // Only a non-zero exit is required here; the reasons are checked in the service's log.
        EXPECT_NE(r.statut, 0) << c.argv[1] << ": " << r.sortie << r.erreurs;
    }
    EXPECT_EQ(direct({"/usr/bin/ssh-add", "-l"}).sortie, avant) << "the agent still holds its keys";
    // The service logs each refused message by its type number, and the first line must also carry
    // a pid.
    EXPECT_TRUE(service.attendreJournal("demande de type 19 refusee, pid ")) << service.journal();
    EXPECT_TRUE(service.attendreJournal("demande de type 17 refusee")) << service.journal();
    EXPECT_TRUE(service.attendreJournal("demande de type 22 refusee")) << service.journal();
}

TEST_F(Relais, ReponsesAuConnect) {
    demarrerAgent();
    const std::string dossier = dossierAgent;
    std::ofstream(dossier + "/fichier") << "x";
    // A socket nobody listens on.
    {
        // Bound but never put to listen, so connecting to it is refused.
        Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string chemin = dossier + "/mort.sock";
        std::strcpy(a.sun_path, chemin.c_str());
        ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::chown(chemin.c_str(), bac.uid(), bac.uid()), 0);
    }
    // A listening socket of another user (root, this test).
    std::string etranger = dossier + "/etranger.sock";
    // Listens through all the cases, and mode 0666 would let anyone connect, so its refusal can
    // only come from its owner, root.
    Fd ecouteEtrangere(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, etranger.c_str());
        ASSERT_EQ(::bind(ecouteEtrangere.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(ecouteEtrangere.get(), 4), 0);
        ::chmod(etranger.c_str(), 0666);
    }
    fs::create_symlink(socketAgent, dossier + "/lien.sock");
    fs::create_directories(dossier + "/avec des espaces");
    fs::create_symlink(socketAgent, dossier + "/avec des espaces/a b.sock");
    // -h gives the links themselves to the user. The foreign socket is then given back to root.
    ASSERT_EQ(shell("chown -R -h " + std::to_string(bac.uid()) + " '" + dossier + "'"), 0);
    ASSERT_EQ(::chown(etranger.c_str(), 0, 0), 0);

    // A framed agent message: four length bytes 0, 0, 0, 1, then the single type byte of an
    // identities request.
    const std::string listeIdentites{'\0', '\0', '\0', '\1', char(Message::demandeIdentites)};
    struct Cas {
        std::string chemin;
        std::string debutReponse;
    } cas[] = {
        {dossier + "/absent.sock", "ERR ENOENT\n"},
        {dossier + "/fichier", "ERR NOT_SOCKET\n"},
        {etranger, "ERR NOT_OWNER\n"},
        {dossier + "/mort.sock", "ERR ECONNREFUSED\n"},
        {dossier + "/fichier/dessous", "ERR ENOTDIR\n"},
        {"relatif/agent.sock", "ERR BAD_REQUEST\n"},
        {"/" + std::string(103, 'a'), "ERR BAD_REQUEST\n"},
        {dossier + "/lien.sock", "OK\n"},
        {dossier + "/avec des espaces/a b.sock", "OK\n"},
    };
    for (const auto& c : cas) {
        // The identities request is sent in the same write as the line: the
        // relay must find it as its first bytes.
        std::string recu = brut("ORVANE-AGENT/1 CONNECT " + c.chemin + "\n" + listeIdentites);
        // A 104-character absolute path and a relative path are both refused as bad requests, and
        // a path through the links is accepted.
        ASSERT_TRUE(recu.starts_with(c.debutReponse)) << c.chemin << " -> " << recu;
        if (c.debutReponse == "OK\n") {
            // "OK\n" is 3 bytes, then at least 4 length bytes and a type byte, so the reply's type
            // is at offset 3 + 4 = 7.
            ASSERT_GE(recu.size(), 3u + 5u) << c.chemin;
            EXPECT_EQ(std::uint8_t(recu[3 + 4]), Message::reponseIdentites) << c.chemin;
        } else {
            // A refusal must be the error line alone, with nothing from the agent after it.
            EXPECT_EQ(recu, c.debutReponse);
        }
    }
}

TEST_F(Relais, ClientDisparuAvantSaDemande) {
    demarrerAgent();
    // The process that connected exits; a child of the same signed program
    // sends the request on its socket. The relay must not take one for the other.
    Resultat r = executer({installation.executable(), "orphelin", socketAgent});
    // Waits up to about 20 s for a refusal, then requires that no relay was opened at all.
    for (int i = 0; i < 2000 && service.journal().find("demande refusee") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(service.journal().find("demande refusee, pid "), std::string::npos) << service.journal();
    EXPECT_EQ(service.journal().find("relais ouvert"), std::string::npos) << service.journal();
}

TEST_F(Relais, ConnexionSshVersUnVraiSshd) {
    demarrerAgent();
    // A throwaway sshd on a port of its own, for the bac's user.
    const std::string d = bac.racine() + "/sshd";
    fs::create_directories(d);
    // The privilege separation folder sshd requires.
    fs::create_directories("/run/sshd");
    // A host key for this sshd, and both agent keys authorized for the bac's user.
    ASSERT_EQ(shell("ssh-keygen -q -t ed25519 -N '' -f '" + d + "/hote' && "
                    "mkdir -p '" + bac.home() + "/.ssh' && cat '" + dossierAgent + "/id_ed25519.pub' '" +
                    dossierAgent + "/id_rsa.pub' > '" + bac.home() + "/.ssh/authorized_keys' && chown -R " +
                    std::to_string(bac.uid()) + " '" + bac.home() + "/.ssh' && chmod 700 '" + bac.home() +
                    "/.ssh'"),
              0);
    const int port = portLibre();
    // StrictModes off and an explicit AuthorizedKeysFile let sshd use the bac's home as it is.
    // With PAM, passwords and keyboard-interactive off, only a public key through the agent can
    // log in.
    std::ofstream(d + "/sshd_config") << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << d
                                      << "/hote\nPidFile none\nUsePAM no\nPasswordAuthentication no\n"
                                         "KbdInteractiveAuthentication no\nStrictModes no\nAuthorizedKeysFile "
                                      << bac.home() << "/.ssh/authorized_keys\n";
    Options o;
    o.root = true;
    o.executable = "/usr/sbin/sshd";
    o.arguments = {"-D", "-e", "-f", d + "/sshd_config"};
    Processus sshd = lancerService(bac, o);
    bool ecoute = false;
    // Ready once sshd logs that it listens; up to about 20 s.
    for (int i = 0; i < 2000 && !ecoute; ++i) {
        ecoute = sshd.journal().find("Server listening") != std::string::npos;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(ecoute) << sshd.journal();

    std::string hotes = dossierAgent + "/known_hosts";
    std::ifstream publique(d + "/hote.pub");
    std::string cleHote;
    std::getline(publique, cleHote);
    // A port other than 22 is written as [host]:port in known_hosts.
    std::ofstream(hotes) << "[127.0.0.1]:" << port << " " << cleHote << "\n";
    // -F /dev/null drops any config, and BatchMode with StrictHostKeyChecking makes ssh fail
    // rather than prompt.
    const std::vector<std::string> ssh{"/usr/bin/ssh",
                                       "-F",
                                       "/dev/null",
                                       "-o",
                                       "BatchMode=yes",
                                       "-o",
                                       "UserKnownHostsFile=" + hotes,
                                       "-o",
                                       "StrictHostKeyChecking=yes",
                                       "-p",
                                       std::to_string(port),
                                       "orvane-essai@127.0.0.1",
                                       "echo connecte"};
    Resultat r = parLeRelais(ssh);
    EXPECT_EQ(r.statut, 0) << r.erreurs << sshd.journal();
    EXPECT_EQ(r.sortie, "connecte\n");

    // A key usable only for this destination: the agent checks it through the
    // session binding that ssh sends on the way.
    ASSERT_EQ(direct({"/usr/bin/ssh-add", "-D"}).statut, 0);
    // All keys are removed, then ed25519 is added back usable only for this destination (-h), with
    // host keys read from the known_hosts file (-H).
    Resultat contrainte = direct({"/usr/bin/ssh-add", "-H", hotes, "-h", "[127.0.0.1]:" + std::to_string(port),
                                  dossierAgent + "/id_ed25519"});
    ASSERT_EQ(contrainte.statut, 0) << contrainte.erreurs;
    Resultat lie = parLeRelais(ssh);
    EXPECT_EQ(lie.statut, 0) << lie.erreurs << sshd.journal() << service.journal();
    EXPECT_EQ(lie.sortie, "connecte\n");
    // The relay must let the session-binding message through, so no refusal of type 27 may be
    // logged.
    EXPECT_EQ(service.journal().find("demande de type 27 refusee"), std::string::npos) << service.journal();
}

TEST_F(Relais, GpgAgentCommeAgent) {
    const std::string gnupg = bac.racine() + "/g";
    fs::create_directories(gnupg);
    ASSERT_EQ(::chown(gnupg.c_str(), bac.uid(), bac.uid()), 0);
    ::chmod(gnupg.c_str(), 0700);
    const std::vector<std::string> env{"GNUPGHOME=" + gnupg};
    // gpg starts its agent on first use: with ssh support from the start.
    std::ofstream(gnupg + "/gpg-agent.conf") << "enable-ssh-support\n";
    ASSERT_EQ(::chown((gnupg + "/gpg-agent.conf").c_str(), bac.uid(), bac.uid()), 0);
    // An empty passphrase with loopback pinentry avoids any prompt. The ed25519 key has the
    // authentication usage only.
    Resultat cle = executer({"/usr/bin/gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "",
                             "--quick-gen-key", "Essai <essai@orvane>", "ed25519", "auth", "never"},
                            env);
    ASSERT_EQ(cle.statut, 0) << cle.erreurs;
    // The first keygrip listed among the secret keys.
    Resultat grip = executer({"/bin/sh", "-c", "gpg --batch --with-keygrip -K | awk '/Keygrip/ {print $3; exit}'"}, env);
    ASSERT_FALSE(grip.sortie.empty()) << grip.erreurs;
    // The keygrips in sshcontrol are the keys gpg-agent offers over its ssh socket.
    std::ofstream(gnupg + "/sshcontrol") << grip.sortie;
    Resultat lance = executer({"/usr/bin/gpgconf", "--launch", "gpg-agent"}, env);
    // Stopped whatever the outcome: it would outlive the test otherwise.
    struct Arret {
        std::function<void()> f;
        ~Arret() { f(); }
    } arret{[&] { executer({"/usr/bin/gpgconf", "--kill", "gpg-agent"}, env); }};
    ASSERT_EQ(lance.statut, 0) << lance.erreurs;
    Resultat chemin = executer({"/usr/bin/gpgconf", "--list-dirs", "agent-ssh-socket"}, env);
    // The socket path is the first line of gpgconf's output.
    std::string socketGpg = chemin.sortie.substr(0, chemin.sortie.find('\n'));
    ASSERT_FALSE(socketGpg.empty());

    Resultat d = executer({"/usr/bin/ssh-add", "-L"}, {"SSH_AUTH_SOCK=" + socketGpg});
    ASSERT_EQ(d.statut, 0) << d.erreurs;
    // The relay aims at gpg-agent's ssh socket instead of the fixture's agent.
    Resultat r = parLeRelais({"/usr/bin/ssh-add", "-L"}, std::nullopt, socketGpg);
    EXPECT_EQ(r.statut, 0) << r.erreurs << service.journal();
    EXPECT_EQ(r.sortie, d.sortie);

    std::string message = gnupg + "/message";
    std::ofstream(message) << "bonjour";
    std::string pub = gnupg + "/cle.pub";
    std::ofstream(pub) << d.sortie;
    ASSERT_EQ(shell("chown -R " + std::to_string(bac.uid()) + " '" + gnupg + "'"), 0);
    // A signature through the relay with the gpg-held key, whose public key came from the listing
    // above.
    Resultat signe = parLeRelais({"/usr/bin/ssh-keygen", "-Y", "sign", "-f", pub, "-n", "file", message}, std::nullopt,
                                 socketGpg);
    EXPECT_EQ(signe.statut, 0) << signe.erreurs;
    EXPECT_TRUE(fs::exists(message + ".sig"));
}
