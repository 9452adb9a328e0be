// Who the relay refuses, and why: real signed and altered copies of the
// stand-in client, and the location checks on real files.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "peer/pair.h"
#include "tests/peer/installation.h"
#include "tests/support/bac.h"

namespace fs = std::filesystem;
using namespace essai;

namespace {

// The reason logged for any failure of the signature requirement. CodeEnCours also uses it as the
// start of every running-code refusal.
const std::string horsExigence =
    "signature hors exigence (App Store ou TestFlight, com.quaderlin.orvane, build >= 142)";

// A leaf with the App Store marker but another team, made from the build's
// intermediate.
std::string feuilleAutreEquipeAppStore(const std::string& dossier) {
    // The key, request, certificate, serial and extension file are all written into the given
    // folder, under names derived from this base.
    const std::string base = dossier + "/appstore-autre";
    // An end-entity code-signing certificate carrying the same extension OID that Pair::exigence
    // lists as one of its two accepted leaf markers. Only the subject's OU sets it apart from the
    // build's accepted leaves.
    std::ofstream(dossier + "/ext.cnf") << "[e]\nbasicConstraints = critical, CA:FALSE\n"
                                           "keyUsage = critical, digitalSignature\nextendedKeyUsage = codeSigning\n"
                                           "1.2.840.113635.100.6.1.9 = critical, DER:05:00\n";
    // A fresh P-256 key, then a request and a 30-day certificate issued by the build's
    // intermediate. openssl's messages are discarded, so only the status reports a failure.
    int r = shell("cd '" + dossier + "' && openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:P-256 -out '" +
                  base + ".key' 2>/dev/null && openssl req -new -key '" + base +
                  ".key' -subj '/CN=Autre/OU=X8P3N5R2TL/O=Autre' -out c.csr && openssl x509 -req -in c.csr -CA '" +
                  pki() + "/intermediaire.pem' -CAkey '" + pki() +
                  "/intermediaire.key' -CAcreateserial -days 30 -extfile ext.cnf -extensions e -out '" + base +
                  ".pem' 2>/dev/null");
    // EXPECT rather than ASSERT, because the function must return a value. The base is returned
    // even on failure, and the case using it then fails.
    EXPECT_EQ(r, 0);
    return base;
}

// Each test gets its own bac, an installed copy of the signed client, a user-owned listening
// socket to name in CONNECT, and the relay service started.
class Refus : public ::testing::Test {
protected:
    void SetUp() override {
        // Under the bac's root, so each test has its own agent socket.
        agent = bac.racine() + "/agent.sock";
        // Any socket of the user will do: refused clients never reach it.
        Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, agent.c_str());
        ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Nothing here ever calls accept, so each relay the service opens to this socket takes one
        // of these 8 backlog places.
        ASSERT_EQ(::listen(s.get(), 8), 0);
        // bind made the socket file as root, so it is handed to the bac's user before any client
        // names it.
        ASSERT_EQ(::chown(agent.c_str(), bac.uid(), bac.uid()), 0);
        // Kept in the fixture so the socket listens for the whole test.
        ecouteAgent = std::move(s);
        // Started only once the agent socket is in place.
        service = lancerServicePret(bac);
    }

    // The reply to a CONNECT from the installed client, and the log line it left.
    std::pair<std::string, std::string> connecter(const std::string& executable) {
        // The client's "brut" mode is given the CONNECT line on standard input, with no
        // environment added.
        return connecterAvec({executable, "brut"}, {});
    }

    // The same for any program that has the client send the request on its
    // standard input, with more environment; pendant runs while it does.
    std::pair<std::string, std::string> connecterAvec(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& environnement,
                                                      const std::function<void(const Processus&)>& pendant = {}) {
        Options o;
        // One request line naming the fixture's agent socket.
        o.entree = "ORVANE-AGENT/1 CONNECT " + agent + "\n";
        o.environnement = environnement;
        // The journal's length before launch. Only lines that this connection adds are searched,
        // even after many cases in one test.
        const size_t avant = service.journal().size();
        Processus p = lancerComme(bac, argv, o);
        // pendant runs while the client is running, before the wait below.
        if (pendant) pendant(p);
        // Waits up to 20 s for the client to exit. Its output then holds the relay's reply.
        p.attendre(std::chrono::seconds(20));
        std::string ligne;
        // The service may log after the client has exited, so the journal is polled for up to
        // about 2 s (200 × 10 ms). If neither line appears, the line stays empty and the caller's
        // comparison fails.
        for (int i = 0; i < 200; ++i) {
            std::string j = service.journal().substr(avant);
            // A refusal is looked for first: if both lines appeared since "avant", the refusal is
            // returned whatever their order.
            auto debut = j.find("demande refusee");
            if (debut == std::string::npos) debut = j.find("relais ouvert");
            if (debut != std::string::npos) {
                // Runs from the match to the end of its line. With no newline yet, npos minus
                // debut makes substr take the rest of the journal.
                ligne = j.substr(debut, j.find('\n', debut) - debut);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {p.sortie(), ligne};
    }

    Bac bac;
    Installation installation;
    Processus service;
    std::string agent;
    // The listening agent socket; relays opened to it are never served.
    Fd ecouteAgent;
};

// "demande refusee, pid N, <identity> : <reason>" with any pid.
std::string sansPid(const std::string& ligne) {
    // Every "pid <digits>," becomes "pid N,", so lines from different runs compare equal.
    return std::regex_replace(ligne, std::regex("pid [0-9]+,"), "pid N,");
}

}  // namespace

// From a fresh signed copy, each case changes the signature or Info.plist, then checks the reply
// and the log line. Accepted leaves open the relay, and every other case is refused with
// horsExigence, except the other-team leaf, which has its own reason.
TEST_F(Refus, SignaturesEtCertificats) {
    // Made once, before the cases, in the bac's root.
    const std::string autre = feuilleAutreEquipeAppStore(bac.racine());
    // "build 1000" must pass and "build 141" must fail against the minimum of 142, so the version
    // is compared as a number, not as text. "changed after signing" edits the plist without
    // signing again.
    struct Cas {
        const char* nom;
        std::function<void()> preparer;
        std::string reponse;
        std::string ligne;
    } cas[] = {
        {"App Store", [] {}, "OK\n", "relais ouvert, pid N, com.quaderlin.orvane"},
        {"TestFlight", [&] { installation.signer("testflight"); }, "OK\n",
         "relais ouvert, pid N, com.quaderlin.orvane"},
        {"build 1000", [&] { installation.info("CFBundleVersion", "1000"); installation.signer("appstore"); },
         "OK\n", "relais ouvert, pid N, com.quaderlin.orvane"},
        {"unsigned", [&] { installation.retirerSignature(); }, "ERR REFUSED\n",
         "demande refusee, pid N, sans signature lisible : " + horsExigence},
        {"Developer ID", [&] { installation.signer("devid"); }, "ERR REFUSED\n",
         "demande refusee, pid N, com.quaderlin.orvane : " + horsExigence},
        {"no marker", [&] { installation.signer("sans-marqueur"); }, "ERR REFUSED\n",
         "demande refusee, pid N, com.quaderlin.orvane : " + horsExigence},
        {"build 141", [&] { installation.info("CFBundleVersion", "141"); installation.signer("appstore"); },
         "ERR REFUSED\n", "demande refusee, pid N, com.quaderlin.orvane : " + horsExigence},
        {"changed after signing", [&] { installation.info("CFBundleVersion", "999"); }, "ERR REFUSED\n",
         "demande refusee, pid N, com.quaderlin.orvane : " + horsExigence},
        {"another team", [&] { installation.signer(autre); }, "ERR REFUSED\n",
         "demande refusee, pid N, com.quaderlin.orvane : equipe differente"},
    };
    // rm and then cp -a restore the built client with its modes, so no change leaks into the next
    // case.
    for (const auto& c : cas) {
        // A fresh copy of the signed client for each case.
        ASSERT_EQ(shell("rm -rf '" + installation.paquet() + "' && cp -a '" + std::string(ORVANE_CLIENT_ESSAI) +
                        "' '" + installation.dossier() + "/'"),
                  0);
        // Runs as this test process, root, after the copy and before the connect.
        c.preparer();
        auto [reponse, ligne] = connecter(installation.executable());
        EXPECT_EQ(reponse, c.reponse) << c.nom;
        EXPECT_EQ(sansPid(ligne), c.ligne) << c.nom;
    }
}

// Tests checks of where the executable lives. Each case resets the folder above the bundle,
// reinstalls the client, applies one ownership, mode or link change as root, and expects the
// matching reply.
TEST_F(Refus, EmplacementDuClient) {
    const std::string d = installation.dossier();
    const std::string p = installation.paquet();
    const std::string debut = "demande refusee, pid N, com.quaderlin.orvane : ";
    // The machine's administrators group, and any other.
    ASSERT_TRUE(Pair::groupeAdmin()) << "this machine has no sudo, wheel or admin group";
    const std::string admin = std::to_string(*Pair::groupeAdmin());
    // Group ids are passed to chgrp as numbers. This one only has to differ from the
    // administrators group.
    const std::string autre = std::to_string(*Pair::groupeAdmin() + 1000);
    // A folder above that the administrators group may write is accepted, but the same mode with
    // any other group is refused. Inside the bundle, even the administrators group may not write.
    // The logged lines end with "<private>" where Refus::description would show a path.
    struct Cas {
        const char* nom;
        std::string preparer;  // shell, run as root
        std::string executable;
        std::string reponse;
        std::string ligne;
    } cas[] = {
        {"root-owned, admin-writable folder above", "chgrp " + admin + " '" + d + "' && chmod 2775 '" + d + "'",
         installation.executable(), "OK\n", "relais ouvert, pid N, com.quaderlin.orvane"},
        {"user-owned copy", "chown -R " + std::to_string(bac.uid()) + " '" + p + "'", installation.executable(),
         "ERR REFUSED\n", debut + "n'appartient pas a root, <private>"},
        {"group-writable inside the bundle", "chgrp " + admin + " '" + p + "/Contents/MacOS' && chmod 775 '" + p + "/Contents/MacOS'",
         installation.executable(), "ERR REFUSED\n", debut + "inscriptible par son groupe, <private>"},
        {"folder above writable by another group", "chgrp " + autre + " '" + d + "' && chmod 775 '" + d + "'",
         installation.executable(), "ERR REFUSED\n", debut + "inscriptible par son groupe, <private>"},
        {"world-writable folder above", "chmod 777 '" + d + "'", installation.executable(), "ERR REFUSED\n",
         debut + "inscriptible par tous, <private>"},
        {"second hard link", "ln '" + installation.executable() + "' '" + d + "/Orvane-lien'",
         installation.executable(), "ERR REFUSED\n", debut + "executable a plusieurs liens physiques, <private>"},
    };
    for (const auto& c : cas) {
        // Undoes every case: mode 755, setgid cleared by g-s (left by the first case), group 0,
        // bundle and extra hard link removed, then a fresh copy.
        ASSERT_EQ(shell("chmod 755 '" + d + "' && chmod g-s '" + d + "' && chgrp 0 '" + d + "' && rm -rf '" + p + "' '" + d +
                        "/Orvane-lien' && cp -a '" + std::string(ORVANE_CLIENT_ESSAI) + "' '" + d + "/'"),
                  0);
        // Run as root through the shell; a non-zero status stops the test.
        ASSERT_EQ(shell(c.preparer), 0) << c.nom;
        auto [reponse, ligne] = connecter(c.executable);
        EXPECT_EQ(reponse, c.reponse) << c.nom;
        EXPECT_EQ(sansPid(ligne), c.ligne) << c.nom;
    }
}

// What another program of the user can do to the genuine, signed client
// before it connects; each is refused with what failed, while the untouched
// client is served in the same run, before and after.
TEST_F(Refus, CodeEnCours) {
    const std::string exe = installation.executable();
    const std::string home = bac.home();
    const std::string uid = std::to_string(bac.uid());
    // Each running-code refusal is the requirement failure followed by its own detail. The two
    // connection cases spell out their whole line instead.
    const std::string debut = "demande refusee, pid N, com.quaderlin.orvane : " + horsExigence + " : ";
    const std::string servi = "relais ouvert, pid N, com.quaderlin.orvane";

    // The user's own library, and the user's copy of a library the client loads.
    const std::string injection = home + "/libinjection.so";
    // Copies the injection library, plus the client's libplist found through ldd, into the user's
    // home, all owned by the user. Neither is a file sealed in the bundle or one of the system's.
    ASSERT_EQ(shell("cp '" + std::string(ORVANE_INJECTION_ESSAI) + "' '" + injection + "' && mkdir -p '" + home +
                    "/lib' && cp \"$(ldd '" + exe + "' | awk '/libplist/ {print $3}')\" '" + home +
                    "/lib/' && chown -R " + uid + " '" + home + "'"),
              0);
    // Empty would mean ldd found no libplist, and the LD_LIBRARY_PATH case would prove nothing.
    ASSERT_FALSE(fs::is_empty(home + "/lib"));
    // A library before the sanitizer's runtime would stop an ASan client before it connects.
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    // The caller's own ASAN_OPTIONS are kept, after the added option.
    if (const char* v = std::getenv("ASAN_OPTIONS"); v && *v) asan += std::string(":") + v;

    // With an audit library, the loader keeps too little static TLS for the
    // TSan runtime, and a TSan client would stop before it connects.
    const std::string tlsAudit = "GLIBC_TUNABLES=glibc.rtld.optional_static_tls=1048576";

    // A second client build in its own installation, used by the anonymous executable memory case.
    Installation memoire(ORVANE_CLIENT_MEMOIRE_ESSAI);
    const std::string traceur = ORVANE_TRACEUR_ESSAI;
    // The file passed to the "attend" mode, which supprimer creates only after the executable has
    // been swapped.
    const std::string continuer = bac.racine() + "/continuer";
    // Deleted while it runs, a signed copy put back in its place.
    auto supprimer = [&](const Processus& p) {
        EXPECT_TRUE(p.attendreJournal("pret", std::chrono::seconds(20))) << p.journal();
        EXPECT_EQ(shell("rm '" + exe + "' && cp -a '" + std::string(ORVANE_CLIENT_ESSAI) +
                        "/Contents/MacOS/Orvane' '" + exe + "' && touch '" + continuer + "'"),
                  0);
    };

    // The untouched client is served first and last, so the refusals in between cannot come from a
    // service that refuses everything.
    struct Cas {
        const char* nom;
        std::vector<std::string> argv;
        std::vector<std::string> environnement;
        std::function<void(const Processus&)> pendant;
        std::string reponse;
        std::string ligne;
        std::string temoin;  // a file the injected code creates when it runs
    } cas[] = {
        {"untouched", {exe, "brut"}, {}, {}, "OK\n", servi, ""},
        {"LD_PRELOAD of a library of the user",
         {exe, "brut"},
         {"LD_PRELOAD=" + injection, "ORVANE_TEMOIN_INJECTION=" + home + "/temoin-preload", asan},
         {},
         "ERR REFUSED\n",
         debut + "code charge d'un fichier ni scelle ni du systeme, <private>",
         home + "/temoin-preload"},
        {"LD_AUDIT with a library of the user",
         {exe, "brut"},
         {"LD_AUDIT=" + injection, "ORVANE_TEMOIN_INJECTION=" + home + "/temoin-audit", asan, tlsAudit},
         {},
         "ERR REFUSED\n",
         debut + "code charge d'un fichier ni scelle ni du systeme, <private>",
         home + "/temoin-audit"},
        {"LD_LIBRARY_PATH to the user's copy of a library it loads",
         {exe, "brut"},
         {"LD_LIBRARY_PATH=" + home + "/lib"},
         {},
         "ERR REFUSED\n",
         debut + "code charge d'un fichier ni scelle ni du systeme, <private>",
         ""},
        {"anonymous executable memory", {memoire.executable(), "brut"}, {}, {}, "ERR REFUSED\n",
         debut + "memoire executable anonyme, <private>", ""},
        {"traced by a process of the user", {traceur, "attache", exe, "brut"}, {}, {}, "ERR REFUSED\n",
         debut + "processus trace, <private>", ""},
        {"text patched through ptrace, then released", {traceur, "pique", exe, "brut"}, {}, {}, "ERR REFUSED\n",
         debut + "pages de code modifiees, <private>", ""},
        {"executable deleted while it runs", {traceur, "attend", continuer, exe, "brut"}, {}, supprimer,
         "ERR REFUSED\n", debut + "code charge d'un fichier supprime, <private>", ""},
        // The pid that connected runs the signed client by the time its
        // request is read, but the connection is another program's.
        {"connection of a program that then became the client", {traceur, "echange", bac.socket(), exe, "brut"}, {},
         {}, "ERR REFUSED\n",
         "demande refusee, pid N, com.quaderlin.orvane : connexion hors du code verifie : descripteur absent du "
         "processus",
         ""},
        {"the same, the connection kept across the exec", {traceur, "echange-herite", bac.socket(), exe, "brut"}, {},
         {}, "ERR REFUSED\n",
         "demande refusee, pid N, com.quaderlin.orvane : connexion hors du code verifie : descripteur garde a "
         "travers un exec",
         ""},
        {"untouched, after", {exe, "brut"}, {}, {}, "OK\n", servi, ""},
    };
    // What the check cannot see coming is said once, at start.
    const bool ptraceOuvert = Pair::porteePtrace() < 2;
    // With a ptrace scope below 2, the service must have named kernel.yama.ptrace_scope in its
    // journal by now. At 2 or more, it must not.
    EXPECT_EQ(service.journal().find("kernel.yama.ptrace_scope") != std::string::npos, ptraceOuvert)
        << service.journal();
    for (const auto& c : cas) {
        // pendant is empty except in the deletion case.
        auto [reponse, ligne] = connecterAvec(c.argv, c.environnement, c.pendant);
        EXPECT_EQ(reponse, c.reponse) << c.nom;
        EXPECT_EQ(sansPid(ligne), c.ligne) << c.nom;
        // Only the injection cases name a witness file. Its existence shows the injected code
        // really ran in the refused client.
        if (!c.temoin.empty()) {
            EXPECT_TRUE(fs::exists(c.temoin)) << c.nom << ": the injected code did not run";
        }
    }
}

// Pair::refusChemin is called directly, without the service. It returns nothing for an accepted
// pair, or a Refus with a reason and the path concerned.
TEST(RefusChemin, Table) {
    Installation inst;
    const std::string d = inst.dossier();
    const std::string p = inst.paquet();
    const std::string exe = inst.executable();
    // A link to the bundle and a link to nothing, for the two link cases.
    fs::create_symlink(p, d + "/Lien.app");
    fs::create_symlink(d + "/absent", d + "/Mort.app");
    // X and X2 share a prefix, so a file under X2 must not count as inside X.
    fs::create_directories(d + "/X/Contents/MacOS");
    fs::create_directories(d + "/X2/Contents/MacOS");
    // The file under X2 exists, so its refusal is for its place, not for being missing.
    std::ofstream(d + "/X2/Contents/MacOS/x") << "x";

    // motif and chemin are nullopt when the pair must be accepted. Otherwise chemin is the path
    // the Refus reports, which for a relative bundle is the executable. Any ".", ".." or "//"
    // component gets the same reason as a symbolic link, while a trailing slash on the bundle is
    // accepted.
    struct Cas {
        const char* nom;
        std::string executable, paquet;
        std::optional<std::string> motif, chemin;
    } cas[] = {
        {"accepted", exe, p, std::nullopt, std::nullopt},
        {"bundle path with a trailing slash", exe, p + "/", std::nullopt, std::nullopt},
        {"relative executable", "Orvane.app/Contents/MacOS/Orvane", p, "executable hors de son paquet",
         "Orvane.app/Contents/MacOS/Orvane"},
        {"relative bundle", exe, "Orvane.app", "executable hors de son paquet", exe},
        {"sibling folder sharing a prefix", d + "/X2/Contents/MacOS/x", d + "/X", "executable hors de son paquet",
         d + "/X2/Contents/MacOS/x"},
        {"missing executable", p + "/Contents/MacOS/absent", p, "executable introuvable",
         p + "/Contents/MacOS/absent"},
        {"through a symbolic link", d + "/Lien.app/Contents/MacOS/Orvane", d + "/Lien.app",
         "chemin de l'executable par un lien", d + "/Lien.app/Contents/MacOS/Orvane"},
        {"through a dangling link", d + "/Mort.app/Contents/MacOS/Orvane", d + "/Mort.app", "executable introuvable",
         d + "/Mort.app/Contents/MacOS/Orvane"},
        {"a dot component", p + "/Contents/./MacOS/Orvane", p, "chemin de l'executable par un lien",
         p + "/Contents/./MacOS/Orvane"},
        {"a dot-dot component", p + "/Contents/MacOS/../MacOS/Orvane", p, "chemin de l'executable par un lien",
         p + "/Contents/MacOS/../MacOS/Orvane"},
        {"a double slash", p + "/Contents//MacOS/Orvane", p, "chemin de l'executable par un lien",
         p + "/Contents//MacOS/Orvane"},
    };
    for (const auto& c : cas) {
        auto r = Pair::refusChemin(c.executable, c.paquet);
        // On a mismatch, the description shows what refused the path.
        EXPECT_EQ(r.has_value(), c.motif.has_value()) << c.nom << (r ? ": " + r->description() : "");
        if (r && c.motif) {
            EXPECT_EQ(r->motif, *c.motif) << c.nom;
            EXPECT_EQ(r->chemin, c.chemin) << c.nom;
        }
    }

    // The path must name the very file the process runs: one that sees
    // another file there (its own copy bind-mounted over the path in a mount
    // namespace of its own) is not vouched for by this file's owners.
    struct stat st{};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    // With the identity of the executable itself the path is accepted. With another file's dev and
    // inode it is refused, though the path is unchanged.
    EXPECT_FALSE(Pair::refusChemin(exe, p, Signature::IdentiteFichier{st.st_dev, st.st_ino}));
    std::ofstream(d + "/copie") << "x";
    ASSERT_EQ(::stat((d + "/copie").c_str(), &st), 0);
    auto autre = Pair::refusChemin(exe, p, Signature::IdentiteFichier{st.st_dev, st.st_ino});
    ASSERT_TRUE(autre);
    // Without a detail, the description is the reason, " : ", then the path.
    EXPECT_EQ(autre->description(), "executable autre que le fichier en cours : " + exe);

    // The first path examined is the executable itself.
    ASSERT_EQ(::chown(exe.c_str(), 1000, 1000), 0);
    auto r = Pair::refusChemin(exe, p);
    ASSERT_TRUE(r);
    // The refusal names the executable itself, not a folder above it.
    EXPECT_EQ(r->description(), "n'appartient pas a root : " + exe);
}

TEST(Identite, Descriptions) {
    // A default Identite has pid -1 and no readable signature.
    EXPECT_EQ(Pair::Identite{}.description(), "pid -1, sans signature lisible");
    EXPECT_EQ((Pair::Identite{42, "com.quaderlin.orvane"}).description(), "pid 42, com.quaderlin.orvane");
    EXPECT_EQ((Pair::Refus{"lien symbolique", std::nullopt, std::nullopt}).description(), "lien symbolique");
    // With a detail, the order is reason, detail, path, joined by " : ".
    EXPECT_EQ((Pair::Refus{"motif", "/chemin", "detail"}).description(), "motif : detail : /chemin");
    EXPECT_EQ(Pair::detailCodeEnCours(Signature::processusTrace), "processus trace");
    // A check with no detail text of its own gives an empty string.
    EXPECT_EQ(Pair::detailCodeEnCours(Signature::executableDifferent), "");
    // The requirement the service checks, as one string: identifier, anchor, one of two leaf
    // marker fields, and a minimum build of 142.
    EXPECT_EQ(Pair::exigence(),
              "identifier \"com.quaderlin.orvane\" and anchor apple generic and (certificate "
              "leaf[field.1.2.840.113635.100.6.1.9] or certificate leaf[field.1.2.840.113635.100.6.1.25.1]) and "
              "info[CFBundleVersion] >= \"142\"");
}

// The service remembers what it verified for a client that comes back; a
// byte changed in place in any signed piece, or a replaced executable, is
// still refused on the very next connect, and the untouched client accepted.
TEST_F(Refus, UnOctetChangeEstVuALaConnexionSuivante) {
    const std::string p = installation.paquet();
    // Flips the lowest bit of the middle byte in place, keeping the file's size and inode.
    auto inverserUnOctet = [](const std::string& fichier) {
        std::fstream f(fichier, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(0, std::ios::end);
        // For a 10-byte file, the byte at offset 5 is flipped.
        const std::streamoff milieu = f.tellg() / 2;
        f.seekg(milieu);
        char c = 0;
        f.get(c);
        // A seek is needed between a read and a write on one fstream; it also steps back over the
        // byte just read.
        f.seekp(milieu);
        f.put(char(c ^ 1));
    };
    struct Cas {
        const char* nom;
        std::function<void()> changer;
    } cas[] = {
        {"a sealed file", [&] { inverserUnOctet(p + "/Contents/Info.plist"); }},
        {"the signature", [&] { inverserUnOctet(p + "/Contents/_CodeSignature/CodeSignature"); }},
        {"the sealed resources", [&] { inverserUnOctet(p + "/Contents/_CodeSignature/CodeResources"); }},
        {"the executable replaced",
         [&] {
             const std::string exe = installation.executable();
             // The longer copy is renamed over the path, so a new inode stands under the same
             // name. cp -p keeps its mode and owner.
             ASSERT_EQ(shell("cp -p '" + exe + "' '" + exe + ".neuf' && printf x >> '" + exe + ".neuf' && mv '" +
                             exe + ".neuf' '" + exe + "'"),
                       0);
         }},
    };
    // Four cases, each accepted once, stay within the agent's backlog of 8.
    for (const auto& c : cas) {
        ASSERT_EQ(shell("rm -rf '" + p + "' && cp -a '" + std::string(ORVANE_CLIENT_ESSAI) + "' '" +
                        installation.dossier() + "/'"),
                  0);
        // Accepted once, so that the service remembers it. (Each accepted
        // client holds a place in the silent agent's backlog of 8.)
        auto [accepte, ligneAcceptee] = connecter(installation.executable());
        EXPECT_EQ(accepte, "OK\n") << c.nom << ": " << ligneAcceptee;
        c.changer();
        auto [reponse, ligne] = connecter(installation.executable());
        EXPECT_EQ(reponse, "ERR REFUSED\n") << c.nom;
        // Only the start is checked, since the reason depends on what was changed.
        EXPECT_TRUE(ligne.starts_with("demande refusee, pid ")) << c.nom << ": " << ligne;
    }
}
