// The supervisor as a real process of the throwaway user: restarts and their
// throttle, registrations across restarts, stopping jobs, bad definitions,
// programs that cannot start, one supervisor per user, its control socket.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/lanceur/essai_lanceur.h"

namespace fs = std::filesystem;
using namespace essai;

namespace {

constexpr const char* plistFactice = "com.exemple.tache.plist";

size_t occurrences(const std::string& texte, std::string_view motif) {
    size_t n = 0;
    for (auto i = texte.find(motif); i != std::string::npos; i = texte.find(motif, i + motif.size())) ++n;
    return n;
}

// The start times a shell job wrote, one per line.
std::vector<double> departs(const Bac& bac, std::string_view etiquette) {
    std::istringstream lignes(journalTache(bac, etiquette));
    std::vector<double> t;
    for (std::string l; std::getline(lignes, l);)
        if (l.starts_with("depart ")) t.push_back(std::stod(l.substr(7)));
    return t;
}

// ---- exits and restarts --------------------------------------------------

struct CasSortie {
    const char* nom;
    const char* fin;           // how the job's shell ends
    const char* attendu;       // the supervisor's verdict
    size_t departsAttendus;    // at least this many starts (exactly 1 when no restart)
};

void PrintTo(const CasSortie& c, std::ostream* os) { *os << c.nom; }

class Sortie : public ::testing::TestWithParam<CasSortie> {};

TEST_P(Sortie, RelanceSelonKeepAliveSansJamaisBoucler) {
    const CasSortie& c = GetParam();
    Bac bac;
    const std::string etiquette = std::string("com.exemple.") + c.nom;
    const std::string paquet =
        paquetFactice(bac.racine(), "Tache.app", plistFactice,
                      definitionShell(etiquette, std::string("echo depart $(date +%s.%N); ") + c.fin, 1));
    Resultat r = lanceur(bac, {"register", paquet, plistFactice});
    ASSERT_EQ(r.statut, 0) << r.sortie;
    Processus superviseur = lancerSuperviseur(bac);

    EXPECT_TRUE(superviseur.attendreJournal(c.attendu, 20s)) << superviseur.journal();
    if (c.departsAttendus > 1) {
        ASSERT_TRUE(attendreQue([&] { return departs(bac, etiquette).size() >= c.departsAttendus; }, 30s))
            << superviseur.journal();
    } else {
        // Well past the 1 s interval: a restart would have come by now.
        std::this_thread::sleep_for(4s);
        EXPECT_EQ(departs(bac, etiquette).size(), 1u) << superviseur.journal();
    }
    // The interval holds between any two starts, so an instant exit never
    // turns into a busy loop. The times are the jobs' own, taken after their
    // shells started, so a slow start of one shrinks a gap: half the interval
    // still tells a busy loop apart.
    auto t = departs(bac, etiquette);
    for (size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i] - t[i - 1], 0.5) << "starts " << i - 1 << " and " << i;
    EXPECT_TRUE(superviseur.vivant());
}

INSTANTIATE_TEST_SUITE_P(Superviseur, Sortie,
                         ::testing::Values(CasSortie{"echec", "exit 75", "exited with status 75; restarting in", 4},
                                           CasSortie{"signal", "kill -9 $$", "killed by signal 9; restarting in", 3},
                                           CasSortie{"reussite", "exit 0", "exited with status 0; not restarting", 1}),
                         [](const ::testing::TestParamInfo<CasSortie>& i) { return std::string(i.param.nom); });

TEST(Superviseur, ProgrammeQuiNeDemarrePas) {
    Bac bac;
    const std::string definition =
        "<plist version=\"1.0\"><dict><key>Label</key><string>com.exemple.absent</string>"
        "<key>Program</key><string>/nonexistent/programme</string>"
        "<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>"
        "<key>ThrottleInterval</key><integer>1</integer></dict></plist>";
    const std::string paquet = paquetFactice(bac.racine(), "Absent.app", plistFactice, definition);
    ASSERT_EQ(lanceur(bac, {"register", paquet, plistFactice}).statut, 0);
    Processus superviseur = lancerSuperviseur(bac);
    const std::string message = "com.exemple.absent: cannot start /nonexistent/programme: No such file or directory";
    // Tried again after the interval, like a job that failed.
    ASSERT_TRUE(attendreQue([&] { return occurrences(superviseur.journal(), message) >= 2; }, 20s))
        << superviseur.journal();
    EXPECT_TRUE(superviseur.vivant());
    Resultat liste = lanceur(bac, {"list"});
    EXPECT_EQ(liste.statut, 0) << liste.sortie;
    EXPECT_NE(liste.sortie.find("com.exemple.absent\tenabled\t"), std::string::npos) << liste.sortie;
    // Not only when the next try comes: why the last one failed.
    EXPECT_NE(liste.sortie.find("cannot start /nonexistent/programme: No such file or directory"), std::string::npos)
        << liste.sortie;
}

// A definition that goes bad or away under a registration.
TEST(Superviseur, DefinitionMalformeeOuRetiree) {
    Bac bac;
    const std::string paquet = paquetFactice(bac.racine(), "Tache.app", plistFactice,
                                             definitionShell("com.exemple.tache", "exec sleep 300", 1));
    const std::string fichier = paquet + "/Contents/Library/LaunchAgents/" + plistFactice;
    ASSERT_EQ(lanceur(bac, {"register", paquet, plistFactice}).statut, 0);
    Processus superviseur = lancerSuperviseur(bac);
    ASSERT_TRUE(attendreQue([&] { return pidEnCours(bac, "com.exemple.tache") > 0; }, 20s)) << superviseur.journal();

    std::ofstream(fichier, std::ios::trunc) << "<plist><dict><key>Label</key>";
    EXPECT_EQ(lanceur(bac, {"status", paquet, plistFactice}).sortie, "3 not found\n");
    ASSERT_EQ(lanceur(bac, {"disable", "com.exemple.tache"}).statut, 0);
    ASSERT_EQ(lanceur(bac, {"enable", "com.exemple.tache"}).statut, 0);
    EXPECT_TRUE(superviseur.attendreJournal("com.exemple.tache: malformed job definition " + fichier, 10s))
        << superviseur.journal();
    EXPECT_TRUE(superviseur.attendreJournal("; not started", 0s));
    Resultat liste = lanceur(bac, {"list"});
    EXPECT_NE(liste.sortie.find("malformed job definition"), std::string::npos) << liste.sortie;

    // Mended: registering again gives it another try.
    std::ofstream(fichier, std::ios::trunc) << definitionShell("com.exemple.tache", "exec sleep 300", 1);
    ASSERT_EQ(lanceur(bac, {"register", paquet, plistFactice}).statut, 0);
    EXPECT_TRUE(attendreQue([&] { return pidEnCours(bac, "com.exemple.tache") > 0; }, 20s)) << superviseur.journal();

    fs::remove(fichier);
    EXPECT_EQ(lanceur(bac, {"status", paquet, plistFactice}).sortie, "3 not found\n");
    Resultat r = lanceur(bac, {"register", paquet, plistFactice});
    EXPECT_EQ(r.statut, 1);
    EXPECT_NE(r.sortie.find("no job definition"), std::string::npos) << r.sortie;
    EXPECT_TRUE(superviseur.vivant());
}

// A job that ends while its bundle is being replaced by hand (the old copy
// moved away, the new one not yet complete) finds no definition when it is
// due again: it goes on being tried, saying so once, and comes back as soon
// as the definition does, with no registration change.
TEST(Superviseur, DefinitionAbsenteAuRedemarrage) {
    Bac bac;
    const std::string definition = definitionShell("com.exemple.tache", "exec sleep 300", 1);
    const std::string paquet = paquetFactice(bac.racine(), "Tache.app", plistFactice, definition);
    const std::string fichier = paquet + "/Contents/Library/LaunchAgents/" + plistFactice;
    ASSERT_EQ(lanceur(bac, {"register", paquet, plistFactice}).statut, 0);
    Processus superviseur = lancerSuperviseur(bac);
    pid_t premier = 0;
    ASSERT_TRUE(attendreQue([&] { return (premier = pidEnCours(bac, "com.exemple.tache")) > 0; }, 20s))
        << superviseur.journal();

    fs::remove(fichier);
    ASSERT_EQ(::kill(premier, SIGKILL), 0);
    const std::string absente = "com.exemple.tache: no job definition";
    ASSERT_TRUE(superviseur.attendreJournal(absente, 20s)) << superviseur.journal();
    EXPECT_TRUE(superviseur.attendreJournal("; not started, trying again in", 0s)) << superviseur.journal();
    // Several tries later, still one line.
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(occurrences(superviseur.journal(), absente), 1u) << superviseur.journal();
    EXPECT_NE(lanceur(bac, {"list"}).sortie.find("no job definition"), std::string::npos);

    std::ofstream(fichier) << definition;
    pid_t second = 0;
    EXPECT_TRUE(attendreQue([&] { return (second = pidEnCours(bac, "com.exemple.tache")) > 0; }, 20s))
        << superviseur.journal();
    EXPECT_NE(second, premier);
}

// A descriptor the supervisor inherited from whatever started it (the
// desktop session) reaches none of its jobs, which live as long as it does.
TEST(Superviseur, RienDHeriteNAtteintLesTaches) {
    Bac bac;
    const std::string liste = bac.home() + "/descripteurs";
    const std::string paquet = paquetFactice(
        bac.racine(), "Tache.app", plistFactice,
        definitionShell("com.exemple.tache", "ls /proc/self/fd > " + liste + ".tmp; mv " + liste + ".tmp " + liste +
                                                 "; exec sleep 300",
                        1));
    ASSERT_EQ(lanceur(bac, {"register", paquet, plistFactice}).statut, 0);
    constexpr int herite = 200;
    {
        Fd nul(::open("/dev/null", O_RDONLY));  // inheritable, as a session's may be
        ASSERT_TRUE(nul);
        ASSERT_EQ(::dup2(nul.get(), herite), herite);
    }
    Processus superviseur = lancerSuperviseur(bac);
    ::close(herite);
    ASSERT_TRUE(attendreQue([&] { return fs::exists(liste); }, 20s)) << superviseur.journal();
    std::ifstream f(liste);
    std::vector<std::string> fds;
    for (std::string l; std::getline(f, l);) fds.push_back(l);
    // ls's own: its standard streams and the folder it lists.
    EXPECT_EQ(std::find(fds.begin(), fds.end(), std::to_string(herite)), fds.end());
    EXPECT_LE(fds.size(), 4u);
}

// ---- the relay as a job --------------------------------------------------

class TacheRelais : public ::testing::Test {
protected:
    void SetUp() override {
        Resultat r = lanceur(bac, {"register", paquet, std::string(plistAgent)});
        ASSERT_EQ(r.statut, 0) << r.sortie;
        superviseur = lancerSuperviseur(bac);
        ASSERT_TRUE(attendreQue([&] { return ping(bac) == "OK 1.0.0\n"; }, 20s)) << superviseur.journal();
        pid = pidEnCours(bac, etiquetteAgent);
        ASSERT_GT(pid, 0);
    }

    std::string statut() { return lanceur(bac, {"status", paquet, std::string(plistAgent)}).sortie; }
    bool arrete(pid_t p) {
        return attendreQue([&] { return !processusVivant(p); }, 20s);
    }

    Bac bac;
    const std::string paquet = copierPaquet(bac.racine() + "/Applications", "1.0.0");
    Processus superviseur;
    pid_t pid = 0;
};

TEST_F(TacheRelais, DesinscriptionArreteLaTache) {
    EXPECT_EQ(statut(), "1 enabled\n");
    Resultat r = lanceur(bac, {"unregister", paquet, std::string(plistAgent)});
    ASSERT_EQ(r.statut, 0) << r.sortie;
    EXPECT_TRUE(arrete(pid));
    EXPECT_TRUE(superviseur.attendreJournal("com.quaderlin.orvane.agent: killed by signal 15; stopped", 10s))
        << superviseur.journal();
    EXPECT_EQ(statut(), "0 not registered\n");
    EXPECT_EQ(lanceur(bac, {"list"}).sortie, "");
    EXPECT_EQ(ping(bac), "<no connection>");
    // Nothing left to supervise: the supervisor ends by itself.
    EXPECT_EQ(superviseur.attendre(20s), 0) << superviseur.journal();
    EXPECT_TRUE(superviseur.attendreJournal("nothing left to supervise; stopping", 0s)) << superviseur.journal();
    EXPECT_FALSE(fs::exists(dossierLanceur(bac) + "/lanceur.sock"));
}

TEST_F(TacheRelais, DesactiveeElleDemandeApprobation) {
    ASSERT_EQ(lanceur(bac, {"disable", std::string(etiquetteAgent)}).statut, 0);
    EXPECT_TRUE(arrete(pid));
    EXPECT_EQ(statut(), "2 requires approval\n");
    Resultat r = lanceur(bac, {"register", paquet, std::string(plistAgent)});
    EXPECT_EQ(r.statut, 1);
    EXPECT_NE(r.sortie.find("switched off by the user"), std::string::npos) << r.sortie;
    EXPECT_NE(lanceur(bac, {"list"}).sortie.find("com.quaderlin.orvane.agent\tdisabled\t"), std::string::npos);
    EXPECT_EQ(statut(), "2 requires approval\n");

    ASSERT_EQ(lanceur(bac, {"enable", std::string(etiquetteAgent)}).statut, 0);
    EXPECT_TRUE(attendreQue([&] { return ping(bac) == "OK 1.0.0\n"; }, 20s)) << superviseur.journal();
    EXPECT_EQ(statut(), "1 enabled\n");
}

// The window re-registers an out-of-date relay: unregister, then register at
// once. The new relay must not start while the old one still holds its lock.
TEST_F(TacheRelais, ReinscriptionPendantLArret) {
    // Another login item keeps the supervisor from ending between the two
    // calls: here the command line, unlike the window, does not start one.
    const std::string garde =
        paquetFactice(bac.racine(), "Garde.app", plistFactice, definitionShell("com.exemple.garde", "exec sleep 300", 1));
    ASSERT_EQ(lanceur(bac, {"register", garde, plistFactice}).statut, 0);
    ASSERT_EQ(lanceur(bac, {"unregister", paquet, std::string(plistAgent)}).statut, 0);
    ASSERT_EQ(lanceur(bac, {"register", paquet, std::string(plistAgent)}).statut, 0);
    EXPECT_TRUE(arrete(pid));
    // A job that has a pid may not listen yet: only its answer says it is up.
    EXPECT_TRUE(attendreQue([&] { return ping(bac) == "OK 1.0.0\n"; }, 20s)) << superviseur.journal();
    EXPECT_NE(pidEnCours(bac, etiquetteAgent), pid);
    EXPECT_EQ(journalTache(bac, etiquetteAgent).find("deja lance"), std::string::npos) << journalTache(bac, etiquetteAgent);
}

class Redemarrage : public TacheRelais, public ::testing::WithParamInterface<int> {};

// Ended cleanly or killed, the supervisor takes its jobs with it; the next
// one, started at once, finds the registrations and starts them again. Killed,
// it leaves the relay to end on the kernel's SIGTERM a moment later, still
// holding its lock: the next supervisor must wait for it.
TEST_P(Redemarrage, LesInscriptionsSurvivent) {
    ::kill(superviseur.pid(), GetParam());
    const int statutSuperviseur = superviseur.attendre(20s);
    if (GetParam() == SIGTERM) {
        EXPECT_EQ(statutSuperviseur, 0) << superviseur.journal();
        EXPECT_FALSE(fs::exists(dossierLanceur(bac) + "/lanceur.sock"));
    }

    Processus suivant = lancerSuperviseur(bac);
    EXPECT_TRUE(arrete(pid)) << "the relay outlived its supervisor";
    EXPECT_TRUE(attendreQue([&] { return ping(bac) == "OK 1.0.0\n"; }, 20s))
        << suivant.journal() << journalTache(bac, etiquetteAgent);
    EXPECT_NE(pidEnCours(bac, etiquetteAgent), pid);
    EXPECT_EQ(statut(), "1 enabled\n");
    EXPECT_EQ(journalTache(bac, etiquetteAgent).find("deja lance"), std::string::npos)
        << journalTache(bac, etiquetteAgent);
}

INSTANTIATE_TEST_SUITE_P(Superviseur, Redemarrage, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == SIGTERM ? "Termine" : "Tue");
                         });

// A job of a killed supervisor that does not end on the kernel's SIGTERM and
// holds what its next incarnation needs: the next supervisor gives it the
// grace a stop gives, kills it, and only then starts the job again.
TEST(Superviseur, TacheOrphelineAttendueAvantLaSuivante) {
    Bac bac;
    const std::string etiquette = "com.exemple.tache";
    const std::string verrou = dossierLanceur(bac) + "/verrou-essai";
    // Each incarnation runs until the test removes the lock file (or a minute
    // at most): none may outlive the test, and SIGTERM does not end them.
    const std::string commande = "exec 9>>'" + verrou + "'; if ! flock -n 9; then echo occupe; exit 0; fi; " +
                                 "echo depart $(date +%s.%N); trap '' TERM; i=0; " +
                                 "while [ -e '" + verrou + "' ] && [ $i -lt 300 ]; do sleep 0.2 9>&-; i=$((i+1)); done";
    struct Retirer {
        std::string chemin;
        ~Retirer() { ::unlink(chemin.c_str()); }
    } finDesTaches{verrou};
    const std::string paquet =
        paquetFactice(bac.racine(), "Tache.app", plistFactice, definitionShell(etiquette, commande, 1));
    Resultat r = lanceur(bac, {"register", paquet, plistFactice});
    ASSERT_EQ(r.statut, 0) << r.sortie;
    Processus premier = lancerSuperviseur(bac);
    ASSERT_TRUE(attendreQue([&] { return departs(bac, etiquette).size() == 1; }, 20s)) << premier.journal();
    const pid_t orpheline = pidEnCours(bac, etiquette);
    ASSERT_GT(orpheline, 0);

    ::kill(premier.pid(), SIGKILL);
    premier.attendre(20s);
    Processus suivant = lancerSuperviseur(bac);
    EXPECT_TRUE(attendreQue([&] { return departs(bac, etiquette).size() == 2; }, 30s))
        << suivant.journal() << journalTache(bac, etiquette);
    EXPECT_EQ(journalTache(bac, etiquette).find("occupe"), std::string::npos) << journalTache(bac, etiquette);
    EXPECT_FALSE(processusVivant(orpheline));
    EXPECT_NE(suivant.journal().find("waiting for 1 job(s) of an earlier supervisor to end"), std::string::npos)
        << suivant.journal();
    EXPECT_NE(suivant.journal().find("pid " + std::to_string(orpheline) + " of an earlier supervisor did not end"),
              std::string::npos)
        << suivant.journal();
}

// ---- one supervisor per user, its control socket -------------------------

TEST(Superviseur, UnParUtilisateurEtSonSocket) {
    Bac bac;
    const std::string socket = dossierLanceur(bac) + "/lanceur.sock";
    // A supervisor with nothing to supervise ends at once: give it an item,
    // switched off so that nothing runs.
    const std::string paquet =
        paquetFactice(bac.racine(), "Garde.app", plistFactice, definitionShell("com.exemple.garde", "exec sleep 300", 1));
    ASSERT_EQ(lanceur(bac, {"register", paquet, plistFactice}).statut, 0);
    ASSERT_EQ(lanceur(bac, {"disable", "com.exemple.garde"}).statut, 0);
    Processus premier = lancerSuperviseur(bac);

    Resultat second = lanceur(bac, {});
    EXPECT_EQ(second.statut, 0);
    EXPECT_NE(second.sortie.find("another supervisor is already running for this user"), std::string::npos)
        << second.sortie;

    struct stat st{};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, bac.uid());

    struct Cas {
        uid_t uid;
        std::string demande;
        std::string reponse;
    };
    const Cas cas[] = {
        {bac.uid(), "ORVANE-LANCEUR/1 LISTE\n", "OK\ncom.exemple.garde\tdisabled\tswitched off\t" + paquet + "\n"},
        {bac.uid(), "ORVANE-LANCEUR/1 RELIRE\n", "OK\n"},
        {bac.uid(), "ORVANE-LANCEUR/1 ARRETER\n", "ERR unknown request\n"},
        {bac.uid(), "GET / HTTP/1.0\n", "ERR unknown protocol\n"},
        {bac.uid(), std::string(600, 'x'), "ERR request too long\n"},
        // Root gets past the socket's permissions, not past the peer check.
        {0, "ORVANE-LANCEUR/1 LISTE\n", ""},
    };
    for (const Cas& c : cas) {
        Fd fd = connecterComme(c.uid, socket);
        ASSERT_TRUE(fd) << c.demande;
        EXPECT_EQ(essai::echanger(fd.get(), c.demande, 5s), c.reponse) << c.demande;
    }
    EXPECT_TRUE(premier.attendreJournal("control connection refused: uid 0 is not this user", 5s));
    // Another user cannot even reach it.
    EXPECT_FALSE(connecterComme(uidAutre, socket));

    // Killed, it leaves its socket behind; the next one replaces it.
    premier.arreter();
    ASSERT_TRUE(fs::exists(socket));
    Processus suivant = lancerSuperviseur(bac);
    EXPECT_TRUE(suivant.attendreJournal("removed a stale control socket", 0s)) << suivant.journal();
    Resultat liste = lanceur(bac, {"list"});
    EXPECT_EQ(liste.statut, 0) << liste.sortie;
}

}  // namespace
