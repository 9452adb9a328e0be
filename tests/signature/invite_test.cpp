// Running code: the peer token of a real socket, the exact process behind it,
// and the check of the executable it runs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "atelier.h"
#include "platform/fd.h"
#include "platform/jeton.h"
#include "platform/signature/cache.h"
#include "platform/signature/execution.h"
#include "platform/signature/signature.h"

// The child receives this whole environment through posix_spawn's envp.
extern char** environ;

namespace fs = std::filesystem;
using namespace Signature;
using namespace atelier;

namespace {

// A listening abstract socket with a unique name: nothing to clean up on disk.
struct Ecoute {
    Fd fd;
    std::string nom;
    // sockaddr_un a{} leaves sun_path[0] zero, which makes the name abstract. The length covers
    // that zero byte plus the name with no terminator, the same computation pair_aide makes. The
    // pid and the per-process counter keep names distinct across test processes and across
    // listeners in one process.
    Ecoute() {
        static int compteur = 0;
        nom = "orvane-signature-essai-" + std::to_string(::getpid()) + "-" + std::to_string(++compteur);
        fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path + 1, nom.data(), nom.size());
        socklen_t n = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + nom.size());
        EXPECT_EQ(0, ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), n));
        EXPECT_EQ(0, ::listen(fd.get(), 4));
    }
    // Blocks until a peer connects and then until it sends its single byte, so a returned
    // connection belongs to a peer already running.
    Fd accepter() {
        Fd c(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        char octet;
        EXPECT_EQ(1, ::read(c.get(), &octet, 1));  // the peer is connected and running
        return c;
    }
};

// The helper program run from wherever it is placed, connected to us.
struct Client {
    // -1 means no child to stop, which makes arreter a no-op after its first call and in the
    // destructor.
    pid_t pid = -1;
    Ecoute ecoute;
    Fd connexion;
    // environnement: NAME=value added before the inherited variables, so they win.
    explicit Client(const std::string& executable, std::vector<std::string> environnement = {}) {
        std::string nom = ecoute.nom;
        char* argv[] = {const_cast<char*>(executable.c_str()), nom.data(), nullptr};
        std::vector<char*> envp;
        for (auto& v : environnement) envp.push_back(v.data());
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
        EXPECT_EQ(0, ::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, envp.data()));
        connexion = ecoute.accepter();
    }
    ~Client() { arreter(); }
    // SIGKILL then waitpid: the child is reaped, so its pid becomes free for reuse.
    void arreter() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    // A missing token is recorded as a test failure and replaced by a default Jeton, which
    // codeInvite refuses with argumentInvalide.
    Jeton jeton() {
        auto j = jetonPair(connexion.get());
        EXPECT_TRUE(j.has_value());
        return j ? std::move(*j) : Jeton{};
    }
};

// A bundle whose main executable is the helper program, at the given version (142 by default),
// signed with the named leaf and identifier.
std::string paquetAvecAide(const std::string& dossier, std::string_view feuille, std::string_view id,
                           const char* version = "142") {
    std::string p = creerPaquet(dossier, "Orvane", version, ORVANE_PAIR_AIDE);
    signer(p, feuille, id);
    return p;
}

// Each step returns its status at once when non-zero, so the result is the first failure among
// reading the process, compiling the requirement text and checking it; zero means all three
// passed.
int verifierInvite(const Jeton& jeton, const std::string& texte) {
    CodeInvite invite;
    if (int s = codeInvite(jeton, invite)) return s;
    Exigence e;
    if (int s = exigence(texte, e)) return s;
    return verifier(invite, e);
}

// The child runs as us, so uid and gid are ours. The pidfd must be close-on-exec so it does not
// pass into spawned programs. jetonVivant gives 0 while the process lives and ESRCH once it is
// killed and reaped.
TEST(Jeton, IdentiteDuPairEtPidfdPossede) {
    std::string p = paquetAvecAide(dossierTemporaire(), "appstore", idOrvane);
    Client client(p + "/Contents/MacOS/Orvane");
    Jeton j = client.jeton();
    EXPECT_EQ(client.pid, j.pid);
    EXPECT_EQ(::getuid(), j.uid);
    EXPECT_EQ(::getgid(), j.gid);
    ASSERT_TRUE(j.pidfd.valide());
    EXPECT_TRUE(::fcntl(j.pidfd.get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(0, jetonVivant(j));
    client.arreter();
    EXPECT_EQ(ESRCH, jetonVivant(j));
}

TEST(Jeton, AutreUtilisateur) {
    // An arbitrary uid and gid; switching to them needs privileges, and the child exits 3 if it
    // cannot.
    constexpr uid_t uidJetable = 47123;
    Ecoute ecoute;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // setresgid must come before setresuid: once the uid is dropped the process can no longer
    // change its groups.
    if (pid == 0) {
        // Only async-signal-safe calls between fork and _exit.
        if (::setresgid(uidJetable, uidJetable, uidJetable) != 0 || ::setresuid(uidJetable, uidJetable, uidJetable) != 0)
            ::_exit(3);
        int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path + 1, ecoute.nom.data(), ecoute.nom.size());
        socklen_t n = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + ecoute.nom.size());
        char c = 'x';
        if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::write(s, &c, 1) != 1) ::_exit(4);
        // The child keeps its end open until ours closes; read then returns 0 and it exits 0,
        // which the waitpid below checks.
        while (::read(s, &c, 1) > 0) {
        }
        ::_exit(0);
    }
    Fd c = ecoute.accepter();
    auto j = jetonPair(c.get());
    ASSERT_TRUE(j);
    EXPECT_EQ(uidJetable, j->uid);
    EXPECT_EQ(uidJetable, j->gid);
    EXPECT_EQ(pid, j->pid);
    // Closing our end is what ends the child's read loop; without it waitpid would not return.
    c.reset();
    int statut = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &statut, 0));
    EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0);
}

// A pipe is not a socket and an unconnected socket has no peer, so neither yields a token.
TEST(Jeton, PasUneSocketConnectee) {
    Fd tube[2];
    int fds[2];
    ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));
    tube[0].reset(fds[0]);
    tube[1].reset(fds[1]);
    EXPECT_FALSE(jetonPair(tube[0].get()));
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_FALSE(jetonPair(s.get()));
}

TEST(CodeInvite, ClientSigneSelonLesExigences) {
    std::string p = paquetAvecAide(dossierTemporaire(), "appstore", idOrvane);
    Client client(p + "/Contents/MacOS/Orvane");
    Jeton j = client.jeton();

    CodeInvite invite;
    ASSERT_EQ(succes, codeInvite(j, invite));
    CodeStatique statique;
    ASSERT_EQ(succes, codeStatiqueDe(invite, statique));
    std::string chemin;
    ASSERT_EQ(succes, cheminPaquet(statique, chemin));
    // cheminPaquet must return the canonical form of the bundle path.
    EXPECT_EQ(fs::canonical(p).string(), chemin);
    Informations infos;
    ASSERT_EQ(succes, informations(statique, infos));
    EXPECT_EQ(std::string(idOrvane), infos.identifiant.value_or(""));
    EXPECT_EQ("QK7H4Z2M9W", infos.equipe.value_or(""));
    EXPECT_EQ(chemin + "/Contents/MacOS/Orvane", infos.executable.value_or(""));

    // With the cache empty, this check must hash the running executable itself and store the
    // result, which trouverCache then finds.
    viderCache();
    EXPECT_EQ(succes, verifierInvite(j, exigencePair));
    // The check remembered the running executable's hash under the file's
    // identity, and the next check takes it from there: a wrong hash planted
    // under that identity is what it then sees.
    struct stat st {};
    ASSERT_EQ(0, ::stat(infos.executable.value_or("").c_str(), &st));
    // The key is built from the file's stat data and its size, so it stands for this file's
    // identity.
    const CleCache cle = cleCache(st, std::uint64_t(st.st_size));
    Empreinte retenue{};
    ASSERT_TRUE(trouverCache(cle, retenue));
    Empreinte fausse = retenue;
    // Flipping the lowest bit of the first byte gives a hash that surely differs from the true
    // one.
    fausse[0] ^= 1;
    retenirCache(cle, fausse);
    EXPECT_EQ(executableDifferent, verifierInvite(j, exigencePair));
    // Putting the true hash back makes the check pass again, so the planted entry alone caused the
    // failure above.
    retenirCache(cle, retenue);
    EXPECT_EQ(succes, verifierInvite(j, exigencePair));
    // The same client fails the team requirement and an identifier it does not carry, so the
    // success above is specific to exigencePair.
    EXPECT_EQ(exigenceNonSatisfaite, verifierInvite(j, exigenceEquipe));
    EXPECT_EQ(exigenceNonSatisfaite, verifierInvite(j, "identifier \"com.quaderlin.orvane.agent\""));
}

TEST(CodeInvite, VersionSousLeMinimum) {
    // testflight at 141 is refused here, while validation_test's table accepts the same leaf at
    // 1000, so the refusal comes from the version.
    std::string p = paquetAvecAide(dossierTemporaire(), "testflight", idOrvane, "141");
    Client client(p + "/Contents/MacOS/Orvane");
    EXPECT_EQ(exigenceNonSatisfaite, verifierInvite(client.jeton(), exigencePair));
}

// info[...] reads only the sealed Info.plist: a version raised after signing counts for nothing.
TEST(CodeInvite, InfoPlistModifieApresSignature) {
    std::string p = paquetAvecAide(dossierTemporaire(), "appstore", idOrvane, "99");
    std::string info = lire(p + "/Contents/Info.plist");
    // ">99<" is four characters. The edit raises the version on disk without resealing, so the
    // sealed value 99 is the one the requirement reads.
    ecrire(p + "/Contents/Info.plist", info.replace(info.find(">99<"), 4, ">999<"));
    Client client(p + "/Contents/MacOS/Orvane");
    EXPECT_EQ(exigenceNonSatisfaite, verifierInvite(client.jeton(), exigencePair));
    // A requirement that reads no info[...] key still passes, so the edited Info.plist does not by
    // itself fail the running-code check.
    EXPECT_EQ(succes, verifierInvite(client.jeton(), "anchor apple generic"));
}

// The process is judged by the file it runs, not by what the path holds now.
TEST(CodeInvite, ExecutableRemplaceApresLeLancement) {
    std::string d = dossierTemporaire();
    std::string p = paquetAvecAide(d, "appstore", idOrvane);
    std::string exe = p + "/Contents/MacOS/Orvane";
    Client client(exe);
    Jeton j = client.jeton();
    ASSERT_EQ(succes, verifierInvite(j, exigencePair));

    std::string nouveau = d + "/nouveau";
    // Appending text changes the file's hash. The file is written beside the bundle and given
    // execute permission so later spawns of exe can run it.
    ecrire(nouveau, lire(exe) + "autre version");
    ::chmod(nouveau.c_str(), 0755);
    // rename replaces only the directory entry; the running client keeps mapping the old file.
    ASSERT_EQ(0, ::rename(nouveau.c_str(), exe.c_str()));
    // Re-signing seals the new file, so the bundle on disk and the running process now disagree.
    signer(p, "appstore", idOrvane);
    ASSERT_EQ(succes, verifier(p, drapeauStrict, exigencePair));  // the bundle on disk is sound

    EXPECT_EQ(executableDifferent, verifierInvite(j, exigencePair));
    // Even a handle taken before the swap hashes the old file, not the new one.
    Client autre(exe);
    // A client started after the swap runs the new, sealed file and passes.
    EXPECT_EQ(succes, verifierInvite(autre.jeton(), exigencePair));
}

TEST(CodeInvite, PasLExecutablePrincipal) {
    std::string d = dossierTemporaire();
    std::string p = creerPaquet(d, "Orvane", "142", ORVANE_PAIR_AIDE);
    // aide is a byte copy of the main executable and is sealed too, but it is not the file the
    // bundle names as executable, so running it is executableDifferent.
    fs::copy_file(ORVANE_PAIR_AIDE, p + "/Contents/MacOS/aide");
    signer(p, "appstore", idOrvane);
    Client client(p + "/Contents/MacOS/aide");
    EXPECT_EQ(executableDifferent, verifierInvite(client.jeton(), exigencePair));
}

// A lone file signed with the devid leaf and stapled carries its signature in a trailer. It meets
// exigenceApp, but never exigencePair, since a lone file has no Info.plist.
TEST(CodeInvite, ExecutableSeulAvecRemorque) {
    std::string exe = dossierTemporaire() + "/aide-seul";
    fs::copy_file(ORVANE_PAIR_AIDE, exe);
    signer(exe, "devid", idAgent);
    agrafer(exe);
    Client client(exe);
    EXPECT_EQ(succes, verifierInvite(client.jeton(), exigenceApp));
    EXPECT_EQ(exigenceNonSatisfaite, verifierInvite(client.jeton(), exigencePair));
}

TEST(CodeInvite, NonSigne) {
    std::string p = creerPaquet(dossierTemporaire(), "Orvane", "142", ORVANE_PAIR_AIDE);
    Client client(p + "/Contents/MacOS/Orvane");
    // A bundle never signed gives nonSigne, not a requirement failure.
    EXPECT_EQ(nonSigne, verifierInvite(client.jeton(), exigencePair));
}

TEST(CodeInvite, ProcessusDisparu) {
    std::string p = paquetAvecAide(dossierTemporaire(), "appstore", idOrvane);
    Client client(p + "/Contents/MacOS/Orvane");
    Jeton j = client.jeton();
    CodeInvite avant;
    ASSERT_EQ(succes, codeInvite(j, avant));
    client.arreter();  // killed and reaped: its pid may now name anyone

    CodeInvite invite;
    // The process behind the token is gone, so codeInvite refuses with processusDisparu and leaves
    // invite invalid; an invite taken while the process lived fails the same way at verifier.
    EXPECT_EQ(processusDisparu, codeInvite(j, invite));
    EXPECT_FALSE(invite.valide());
    Exigence e;
    ASSERT_EQ(succes, exigence(exigencePair, e));
    EXPECT_EQ(processusDisparu, verifier(avant, e));
    // A default Jeton names no process and is refused as an argument.
    EXPECT_EQ(argumentInvalide, codeInvite(Jeton{}, invite));
}

// Code the process maps from its own bundle counts only when sealed there
// and unchanged.
TEST(CodeInvite, BibliothequeDuPaquet) {
    std::string d = dossierTemporaire();
    std::string p = creerPaquet(d, "Orvane", "142", ORVANE_PAIR_AIDE);
    // The library is placed in Contents/Frameworks before signing, so it is sealed with the
    // bundle.
    const std::string bibliotheque = p + "/Contents/Frameworks/libaide.so";
    fs::create_directories(p + "/Contents/Frameworks");
    fs::copy_file(ORVANE_INJECTION, bibliotheque);
    signer(p, "appstore", idOrvane);
    // Before a sanitizer's runtime, a preloaded library would stop an ASan client.
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    // Any ASAN_OPTIONS the test already runs with are kept after ours, joined by ':'.
    if (const char* v = std::getenv("ASAN_OPTIONS"); v && *v) asan += std::string(":") + v;
    const std::string exe = p + "/Contents/MacOS/Orvane";
    {
        // LD_PRELOAD makes the loader map the library into the client; sealed and unchanged, it
        // passes.
        Client client(exe, {"LD_PRELOAD=" + bibliotheque, asan});
        EXPECT_EQ(succes, verifierInvite(client.jeton(), exigencePair));
    }
    // Not sealed: added after signing.
    const std::string ajoutee = p + "/Contents/Frameworks/libajoutee.so";
    fs::copy_file(ORVANE_INJECTION, ajoutee);
    {
        Client client(exe, {"LD_PRELOAD=" + ajoutee, asan});
        CodeInvite invite;
        ASSERT_EQ(succes, codeInvite(client.jeton(), invite));
        Exigence e;
        ASSERT_EQ(succes, exigence(exigencePair, e));
        std::string fautif;
        // This overload also names the offending mapping, which must be the unsealed library's
        // path.
        EXPECT_EQ(codeEtranger, verifier(invite, e, fautif));
        EXPECT_EQ(ajoutee, fautif);
    }
    // Sealed, then changed (still a library the loader takes).
    ecrire(bibliotheque, lire(bibliotheque) + "modifiee");
    {
        Client client(exe, {"LD_PRELOAD=" + bibliotheque, asan});
        EXPECT_EQ(codeEtranger, verifierInvite(client.jeton(), exigencePair));
    }
}

// A library outside the bundle that its user, not root, could change.
TEST(CodeInvite, BibliothequeHorsSysteme) {
    std::string d = dossierTemporaire();
    std::string p = paquetAvecAide(d, "appstore", idOrvane);
    const std::string bibliotheque = d + "/libautre.so";
    fs::copy_file(ORVANE_INJECTION, bibliotheque);
    // Giving a file to another user needs privileges, as the setresuid in Jeton.AutreUtilisateur
    // does.
    ASSERT_EQ(0, ::chown(bibliotheque.c_str(), 1000, 1000));
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* v = std::getenv("ASAN_OPTIONS"); v && *v) asan += std::string(":") + v;
    Client client(p + "/Contents/MacOS/Orvane", {"LD_PRELOAD=" + bibliotheque, asan});
    EXPECT_EQ(codeEtranger, verifierInvite(client.jeton(), exigencePair));
}

// The kernel's query and the text of maps list the same executable mappings.
TEST(CodeInvite, CartesParRequeteEtParTexte) {
    std::string p = paquetAvecAide(dossierTemporaire(), "appstore", idOrvane);
    Client client(p + "/Contents/MacOS/Orvane");
    // An O_PATH handle on /proc/<pid>: both readers work relative to it, so both describe the same
    // process.
    Fd dossier(::open(("/proc/" + std::to_string(client.pid)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dossier.valide());
    std::vector<detail::Carte> requete, texte;
    // true selects the kernel query and false the maps text. The two lists must match entry by
    // entry and in the same order.
    ASSERT_EQ(succes, detail::cartesExecutables(dossier.get(), requete, true));
    ASSERT_EQ(succes, detail::cartesExecutables(dossier.get(), texte, false));
    ASSERT_EQ(requete.size(), texte.size());
    bool principal = false;
    for (std::size_t i = 0; i < requete.size(); ++i) {
        EXPECT_EQ(requete[i].debut, texte[i].debut);
        EXPECT_EQ(requete[i].fin, texte[i].fin);
        EXPECT_EQ(requete[i].dev, texte[i].dev);
        EXPECT_EQ(requete[i].ino, texte[i].ino);
        EXPECT_EQ(requete[i].chemin, texte[i].chemin);
        // At least one mapping must be the bundle's main executable, so the comparison covered the
        // file that matters.
        principal = principal || requete[i].chemin == p + "/Contents/MacOS/Orvane";
    }
    EXPECT_TRUE(principal);
}

// The kernel's page scan and the pagemap entries agree: nothing before a
// write, and the written page of the main executable after one (a write
// through /proc/<pid>/mem, as a debugger's, makes the process's own copy).
TEST(CodeInvite, PagesParBalayageEtParEntrees) {
    std::string p = paquetAvecAide(dossierTemporaire(), "appstore", idOrvane);
    Client client(p + "/Contents/MacOS/Orvane");
    Fd dossier(::open(("/proc/" + std::to_string(client.pid)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dossier.valide());
    std::vector<detail::Carte> cartes;
    ASSERT_EQ(succes, detail::cartesExecutables(dossier.get(), cartes));
    std::vector<const detail::Carte*> zones;
    const detail::Carte* principale = nullptr;
    for (const auto& c : cartes) {
        // Only mappings named by an absolute path are checked; the rest stay out of zones.
        if (c.chemin.starts_with("/")) zones.push_back(&c);
        if (c.chemin == p + "/Contents/MacOS/Orvane") principale = &c;
    }
    ASSERT_NE(principale, nullptr);
    // Before any write, both methods must report every zone intact.
    for (bool balayage : {true, false}) {
        std::string fautif;
        EXPECT_EQ(succes, detail::pagesIntactes(dossier.get(), zones, fautif, balayage)) << balayage << " " << fautif;
    }

    Fd memoire(::open(("/proc/" + std::to_string(client.pid) + "/mem").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(memoire.valide());
    // The same byte written back: the page is still the process's own copy.
    const off_t adresse = off_t(principale->fin - 1);
    char octet = 0;
    ASSERT_EQ(1, ::pread(memoire.get(), &octet, 1, adresse));
    // The contents are unchanged, yet both methods must report pagesModifiees and name the main
    // executable, so detection rests on the page's state, not on its bytes.
    ASSERT_EQ(1, ::pwrite(memoire.get(), &octet, 1, adresse));
    for (bool balayage : {true, false}) {
        std::string fautif;
        EXPECT_EQ(pagesModifiees, detail::pagesIntactes(dossier.get(), zones, fautif, balayage)) << balayage;
        EXPECT_EQ(fautif, principale->chemin) << balayage;
    }
}

TEST(CodeInvite, Statuts) {
    // Every status from codeEtranger to processusTrace must count as code in the running process
    // and have its own reason text; the loop walks every integer between them.
    for (int s = codeEtranger; s <= processusTrace; ++s) {
        EXPECT_TRUE(codeEnCours(s));
        EXPECT_NE(raison(s), "unknown status") << s;
    }
    // executableDifferent and succes fall outside that group.
    EXPECT_FALSE(codeEnCours(executableDifferent));
    EXPECT_FALSE(codeEnCours(succes));
}

// The relay checks its clients from many threads at once.
TEST(CodeInvite, VerificationsConcurrentes) {
    constexpr int fils = 8;
    constexpr int tours = 20;
    std::string p = paquetAvecAide(dossierTemporaire(), "appstore", idOrvane);
    Client client(p + "/Contents/MacOS/Orvane");
    Jeton j = client.jeton();
    // Emptying the cache first makes the threads fill it for the same executable at once.
    viderCache();
    std::atomic<int> succes_{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < fils; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < tours; ++i)
                if (verifierInvite(j, exigencePair) == succes) ++succes_;
        });
    for (auto& t : threads) t.join();
    // 8 threads × 20 rounds: all 160 checks on one shared token must succeed.
    EXPECT_EQ(fils * tours, succes_.load());
}

}  // namespace
