// A run that dies or is told to stop at any moment. Each run is a child
// process of its own, as the window is: it is killed with SIGKILL at a step
// of the update, found by watching (inotify) the files that step creates, or
// is asked to end with SIGTERM during a download. Afterwards the installed
// bundle must be whole and signed (the old version or the new one), and the
// next run must clear what the dead one left behind: its download, its image
// (mount, FUSE daemon or extraction) and its replacement folder, and nothing
// that belongs to a run still alive.

#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "platform/paquet.h"
#include "tests/update/espace.h"
#include "tests/update/fabrique.h"
#include "tests/update/serveur.h"
#include "tests/update/traces.h"
#include "update/mise_a_jour.h"
#include "update/possession.h"
#include "update/remplacement.h"

namespace {

using namespace std::chrono_literals;
using Horloge = std::chrono::steady_clock;

constexpr const char* ancienne = "1.0";
constexpr const char* nouvelle = "9.9";
// Exit statuses of a run's child process.
constexpr int sortieInstallee = 0;
constexpr int sortieAutre = 3;
constexpr int sortieAbandon = 4;
// Generous: a download, two signature checks and a copy of the real bundle.
constexpr auto attenteMax = 240s;

// The body of a child process: one run as the window makes it, on the
// default main loop. SIGTERM ends the loop as it ends the window's, and the
// run is then wound up the way the window does at its exit.
[[noreturn]] void executerRun(const std::string& destination) {
    GMainLoop* boucle = g_main_loop_new(nullptr, FALSE);
    std::optional<MiseAJour::Issue> issue;
    g_unix_signal_add(
        SIGTERM,
        [](gpointer b) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(b));
            return G_SOURCE_CONTINUE;
        },
        boucle);
    MiseAJour::lancer(destination, ancienne, [](MiseAJour::Etape) {},
                      [&](MiseAJour::Issue i) {
                          issue = std::move(i);
                          g_main_loop_quit(boucle);
                      });
    g_main_loop_run(boucle);
    const auto bilans = MiseAJour::arreter();
    for (const auto& b : bilans) std::fprintf(stderr, "Orvane Agent: %s\n", b.c_str());
    std::fflush(stderr);
    g_main_loop_unref(boucle);
    if (issue) {
        // Said, so that a run that ends before its moment tells the test why.
        std::fprintf(stderr, "Orvane Agent: %s\n", MiseAJour::decrire(*issue).c_str());
        std::exit(issue->cas == MiseAJour::Issue::Cas::installee ? sortieInstallee : sortieAutre);
    }
    // The run's outcome never came: it was abandoned. A normal exit, so that
    // static objects go and the sanitizers have their say.
    std::exit(bilans.empty() ? sortieAutre : sortieAbandon);
}

struct Enfant {
    pid_t pid = -1;
    std::string journal;  // the child's standard error goes there
};

// A fresh process of this binary: nothing of the tests run before it (the
// update queue's thread, downloads of other tests) is inherited.
Enfant lancerRun(const std::string& destination, const std::string& journal) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) ::dup2(fd, STDERR_FILENO);
        const char* argv[] = {"maj_systeme_tests", "--enfant", destination.c_str(), nullptr};
        ::execv("/proc/self/exe", const_cast<char**>(argv));
        ::_exit(127);
    }
    return {pid, journal};
}

// The exit status (128 + signal for a signal), or -1 when it did not end in time.
int attendreFin(pid_t pid, std::chrono::milliseconds delai) {
    const auto fin = Horloge::now() + delai;
    for (;;) {
        int etat = 0;
        pid_t r = ::waitpid(pid, &etat, WNOHANG);
        if (r == pid) return WIFEXITED(etat) ? WEXITSTATUS(etat) : 128 + WTERMSIG(etat);
        if (r < 0 || Horloge::now() >= fin) return -1;
        ::usleep(2000);
    }
}

void tuer(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::string lireTout(const std::string& chemin) {
    std::ifstream f(chemin);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Watches folders with inotify and freezes (SIGSTOP) the run at the first
// matching event: the run is held right after the step that made it, for as
// long as the test needs to watch what the step made in turn.
class Piege {
public:
    Piege() : ino_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}

    bool surveiller(const std::string& dossier, uint32_t masque) {
        int w = ::inotify_add_watch(ino_.get(), dossier.c_str(), masque);
        if (w < 0) return false;
        dossiers_[w] = dossier;
        return true;
    }

    // The path of the first event of mask `masque` in a watched folder whose
    // name starts with `prefixe`; the run is frozen when it returns one.
    std::optional<std::string> attendre(pid_t pid, uint32_t masque, const std::string& prefixe) {
        const auto fin = Horloge::now() + attenteMax;
        while (Horloge::now() < fin) {
            alignas(inotify_event) char tampon[8192];
            ssize_t n = ::read(ino_.get(), tampon, sizeof tampon);
            if (n <= 0) {
                pollfd p{ino_.get(), POLLIN, 0};
                ::poll(&p, 1, 100);
                int etat;
                if (::waitpid(pid, &etat, WNOHANG) == pid) return std::nullopt;  // the run ended first
                continue;
            }
            for (char* c = tampon; c < tampon + n;) {
                auto* e = reinterpret_cast<inotify_event*>(c);
                c += sizeof(inotify_event) + e->len;
                const std::string nom = e->len ? std::string(e->name) : std::string();
                if (!(e->mask & masque) || nom.empty() || !nom.starts_with(prefixe)) continue;
                ::kill(pid, SIGSTOP);
                return dossiers_[e->wd] + "/" + nom;
            }
        }
        return std::nullopt;
    }

private:
    Fd ino_;
    std::map<int, std::string> dossiers_;
};

// The moments of a run at which it is killed.
enum class Moment {
    telechargementPartiel,  // the image file has just been created
    apresTelechargement,    // the image file is complete and closed
    apresAttache,           // the image is attached; the replacement folder is new
    pendantCopie,           // the copy out of the image has begun
    pendantVerification,    // the copy's signature is being read
    apresEchange,           // the new bundle has just taken the old one's place
    pendantNettoyage,       // the replacement folder is gone; the image and the download not yet
};

struct Cas {
    const char* nom;
    Moment moment;
};

void PrintTo(const Cas& c, std::ostream* os) { *os << c.nom; }

// The squashfuse daemons alive in this test's private process namespace.
// This process is the namespace's first one: the daemons, orphaned once
// their mount is gone, become its children, and it reaps the ended ones.
std::vector<pid_t> demonsFuse() {
    std::vector<pid_t> r;
    DIR* d = ::opendir("/proc");
    if (!d) return r;
    while (dirent* e = ::readdir(d)) {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::string nom = lireTout("/proc/" + std::string(e->d_name) + "/comm");
        if (nom != "squashfuse\n") continue;
        const std::string etat = lireTout("/proc/" + std::string(e->d_name) + "/status");
        if (etat.find("\nState:\tZ") != std::string::npos) {
            ::waitpid(pid, nullptr, WNOHANG);
            continue;
        }
        r.push_back(pid);
    }
    ::closedir(d);
    return r;
}

class Interruption : public ::testing::Test {
protected:
    void SetUp() override {
        ESPACE_REQUIS();
        Espace::nettoyer();
        www_ = Espace::nouveauDossier("www");
        ASSERT_EQ(::mkdir((www_ + "/agent").c_str(), 0755), 0);
        ASSERT_EQ(Fabrique::publier(nouvelle, www_ + "/agent/Orvane-Agent.dmg"), "");
        serveur_ = std::make_unique<ServeurHttps>(www_);
        ASSERT_TRUE(serveur_->pret());
        applications_ = Espace::nouveauDossier("Applications");
        destination_ = applications_ + "/" + std::string(MiseAJour::nomApp);
        Fabrique::OptionsPaquet installe;
        installe.version = ancienne;
        ASSERT_EQ(Fabrique::paquet(destination_, installe), "");
        journaux_ = Espace::nouveauDossier("journaux");
    }

    // The installed bundle is whole: signed as the installer requires, and
    // one of the two versions.
    void paquetEntier() {
        EXPECT_TRUE(MiseAJour::signatureValide(destination_, MiseAJour::exigenceApp(), MiseAJour::drapeauxApp));
        auto version = Paquet::infoChaine(destination_, "CFBundleShortVersionString");
        EXPECT_TRUE(version == ancienne || version == nouvelle) << version.value_or("(none)");
    }

    std::vector<std::string> restes() {
        std::vector<std::string> r = Traces::montagesSous(Espace::temporaire());
        for (const auto& e : Traces::entrees(Espace::temporaire())) r.push_back("tmp/" + e);
        for (const auto& e : Traces::entrees(applications_, std::string(MiseAJour::prefixeRemplacement)))
            r.push_back("Applications/" + e);
        for (pid_t p : demonsFuse()) r.push_back("squashfuse " + std::to_string(p));
        return r;
    }

    std::string www_, applications_, destination_, journaux_;
    std::unique_ptr<ServeurHttps> serveur_;
};

class Tuee : public Interruption, public ::testing::WithParamInterface<Cas> {};

TEST_P(Tuee, LePaquetResteEntierEtLaSuivanteNettoie) {
    const Moment moment = GetParam().moment;
    const std::string tmp = Espace::temporaire();
    Piege piege;
    ASSERT_TRUE(piege.surveiller(tmp, IN_CREATE));
    ASSERT_TRUE(piege.surveiller(applications_, IN_CREATE | IN_MOVED_TO | IN_DELETE));
    Enfant run = lancerRun(destination_, journaux_ + "/tuee.log");
    ASSERT_GT(run.pid, 0);
    // Each step below freezes the run, watches what it just made, and lets
    // it go on, until the moment of the case.
    auto suivre = [&](uint32_t masque, const std::string& prefixe) -> std::optional<std::string> {
        auto chemin = piege.attendre(run.pid, masque, prefixe);
        return chemin;
    };
    auto continuer = [&] { ::kill(run.pid, SIGCONT); };
    std::optional<std::string> vu;
    switch (moment) {
        case Moment::telechargementPartiel:
        case Moment::apresTelechargement: {
            auto dossier = suivre(IN_CREATE, std::string(MiseAJour::prefixeDossier));
            ASSERT_TRUE(dossier) << lireTout(run.journal);
            ASSERT_TRUE(piege.surveiller(*dossier, IN_CREATE | IN_CLOSE_WRITE));
            const std::string image = *dossier + "/" + std::string(MiseAJour::nomFichierImage);
            struct stat st;
            if (moment == Moment::telechargementPartiel && ::lstat(image.c_str(), &st) == 0) {
                vu = image;  // made before the run froze: it is only beginning
                break;
            }
            continuer();
            vu = suivre(moment == Moment::telechargementPartiel ? IN_CREATE : IN_CLOSE_WRITE,
                        std::string(MiseAJour::nomFichierImage));
            break;
        }
        case Moment::apresAttache:
            vu = suivre(IN_CREATE, std::string(MiseAJour::prefixeRemplacement));
            break;
        case Moment::pendantCopie:
        case Moment::pendantVerification: {
            auto dossier = suivre(IN_CREATE, std::string(MiseAJour::prefixeRemplacement));
            ASSERT_TRUE(dossier) << lireTout(run.journal);
            std::string chemin = *dossier;
            const std::vector<std::string> descente =
                moment == Moment::pendantCopie ? std::vector<std::string>{std::string(MiseAJour::nomApp), "Contents"}
                                               : std::vector<std::string>{std::string(MiseAJour::nomApp),
                                                                          "Contents", "_CodeSignature"};
            for (const auto& nom : descente) {
                ASSERT_TRUE(piege.surveiller(chemin, IN_CREATE | IN_CLOSE_NOWRITE));
                // The run may have gone further before it froze: it stays
                // frozen while the test goes down what exists already.
                struct stat st;
                if (::lstat((chemin + "/" + nom).c_str(), &st) == 0) {
                    chemin += "/" + nom;
                    continue;
                }
                continuer();
                auto suivant = suivre(IN_CREATE, nom);
                ASSERT_TRUE(suivant) << nom << "\n" << lireTout(run.journal);
                chemin = *suivant;
            }
            if (moment == Moment::pendantVerification) {
                ASSERT_TRUE(piege.surveiller(chemin, IN_CLOSE_NOWRITE));
                continuer();
                vu = suivre(IN_CLOSE_NOWRITE, "");
            } else {
                vu = chemin;
            }
            break;
        }
        case Moment::apresEchange:
            vu = suivre(IN_MOVED_TO, std::string(MiseAJour::nomApp));
            break;
        case Moment::pendantNettoyage:
            // The replacement folder, old bundle and all, is gone; the image
            // and the download are next.
            vu = suivre(IN_DELETE, std::string(MiseAJour::prefixeRemplacement));
            break;
    }
    ASSERT_TRUE(vu) << "the run ended before its moment: " << lireTout(run.journal);
    tuer(run.pid);

    paquetEntier();
    const auto laisses = restes();
    EXPECT_FALSE(laisses.empty()) << "the run was killed before it made anything";
    if (moment >= Moment::apresAttache) {
        // An attached image, or its extraction, is among what was left.
        const auto montages = Traces::montagesSous(Espace::temporaire());
        const auto fuse = demonsFuse();
        std::printf("[ left      ] %zu mount(s), %zu FUSE daemon(s), %zu item(s)\n", montages.size(), fuse.size(),
                    laisses.size());
    }

    // The next run clears it all and installs the new version.
    Enfant suivante = lancerRun(destination_, journaux_ + "/suivante.log");
    EXPECT_EQ(attendreFin(suivante.pid, attenteMax), sortieInstallee) << lireTout(suivante.journal);
    paquetEntier();
    EXPECT_EQ(Paquet::infoChaine(destination_, "CFBundleShortVersionString"), nouvelle);
    EXPECT_EQ(restes(), std::vector<std::string>{}) << "left before: " << ::testing::PrintToString(laisses);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, Tuee,
    ::testing::Values(Cas{"telechargementPartiel", Moment::telechargementPartiel},
                      Cas{"apresTelechargement", Moment::apresTelechargement},
                      Cas{"apresAttache", Moment::apresAttache}, Cas{"pendantCopie", Moment::pendantCopie},
                      Cas{"pendantVerification", Moment::pendantVerification},
                      Cas{"apresEchange", Moment::apresEchange},
                      Cas{"pendantNettoyage", Moment::pendantNettoyage}),
    [](const auto& cas) { return std::string(cas.param.nom); });

// What a run still alive holds is never taken by another run's clean-up, in
// this process or another; once its owner is gone, it is.
TEST_F(Interruption, LeNettoyageEpargneUnRunVivant) {
    const std::string tmp = Espace::temporaire();
    const std::string vivant = tmp + "/" + std::string(MiseAJour::prefixeDossier) + "VIVANT";
    ASSERT_EQ(::mkdir(vivant.c_str(), 0700), 0);
    ASSERT_TRUE(MiseAJour::posseder(vivant));
    auto remplacement = MiseAJour::dossierRemplacement(destination_);
    ASSERT_TRUE(remplacement);

    // Another process makes and holds its own folders, then dies.
    const std::string mort = tmp + "/" + std::string(MiseAJour::prefixeDossier) + "MORT";
    int tube[2];
    ASSERT_EQ(::pipe2(tube, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = ::mkdir(mort.c_str(), 0700) == 0 && MiseAJour::posseder(mort) &&
                  MiseAJour::dossierRemplacement(destination_).has_value();
        char c = ok ? '1' : '0';
        [[maybe_unused]] ssize_t n = ::write(tube[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(tube[1]);
    char c = 0;
    ASSERT_EQ(::read(tube[0], &c, 1), 1);
    ::close(tube[0]);
    ASSERT_EQ(c, '1');
    // While its owner lives, its folders stay too.
    EXPECT_EQ(MiseAJour::nettoyerRestes(destination_), std::vector<std::string>{});
    tuer(pid);
    const auto retires = MiseAJour::nettoyerRestes(destination_);
    EXPECT_EQ(retires.size(), 2u) << ::testing::PrintToString(retires);
    EXPECT_EQ(Traces::entrees(tmp), std::vector<std::string>{std::string(MiseAJour::prefixeDossier) + "VIVANT"});
    EXPECT_EQ(Traces::entrees(applications_, std::string(MiseAJour::prefixeRemplacement)),
              std::vector<std::string>{remplacement->substr(applications_.size() + 1)});
    MiseAJour::supprimerPossede(vivant);
    MiseAJour::supprimerPossede(*remplacement);
}

// SIGTERM during a download that the site stalls: the run ends at once with
// a normal exit, says what it abandoned, and leaves nothing. Twenty times in
// a row, since an exit that races a thread fails only now and then.
TEST_F(Interruption, ArreteePendantUnTelechargementBloque) {
    std::ofstream(www_ + "/agent/Orvane-Agent.dmg.muet") << "";
    constexpr int tours = 20;
    double pireMs = 0;
    for (int tour = 0; tour < tours; ++tour) {
        Piege piege;
        ASSERT_TRUE(piege.surveiller(Espace::temporaire(), IN_CREATE));
        Enfant run = lancerRun(destination_, journaux_ + "/arretee.log");
        auto dossier = piege.attendre(run.pid, IN_CREATE, std::string(MiseAJour::prefixeDossier));
        ASSERT_TRUE(dossier) << lireTout(run.journal);
        int arret = 0;
        ASSERT_EQ(::waitpid(run.pid, &arret, WUNTRACED), run.pid);
        ASSERT_TRUE(WIFSTOPPED(arret)) << lireTout(run.journal);
        ASSERT_TRUE(piege.surveiller(*dossier, IN_MODIFY));
        // The run was frozen only once the folder was seen: a busy machine may
        // have let it write the first bytes before the watch existed, and the
        // stalled site sends no more. While it is frozen, either the bytes are
        // there or their write is still to come, and the watch will see it.
        struct stat image{};
        const std::string cheminImage = *dossier + "/" + std::string(MiseAJour::nomFichierImage);
        if (::stat(cheminImage.c_str(), &image) != 0 || image.st_size == 0) {
            ::kill(run.pid, SIGCONT);
            // The first bytes have arrived: the transfer is under way, and stalls.
            ASSERT_TRUE(piege.attendre(run.pid, IN_MODIFY, std::string(MiseAJour::nomFichierImage)))
                << lireTout(run.journal);
        }
        ::kill(run.pid, SIGCONT);
        const auto debut = Horloge::now();
        ::kill(run.pid, SIGTERM);
        const int statut = attendreFin(run.pid, 10s);
        pireMs = std::max(pireMs, std::chrono::duration<double, std::milli>(Horloge::now() - debut).count());
        if (statut == -1) tuer(run.pid);
        const std::string journal = lireTout(run.journal);
        ASSERT_EQ(statut, sortieAbandon) << "round " << tour << ": " << journal;
        EXPECT_NE(journal.find("update abandoned during the download; the installed version is unchanged"),
                  std::string::npos)
            << journal;
        ASSERT_EQ(restes(), std::vector<std::string>{}) << "round " << tour;
    }
    std::printf("[ figure   ] slowest exit after SIGTERM over %d rounds: %.0f ms\n", tours, pireMs);
    EXPECT_EQ(Paquet::infoChaine(destination_, "CFBundleShortVersionString"), ancienne);
}

}  // namespace

int executerEnfant(int argc, char** argv) {
    if (argc != 3) return 2;
    executerRun(argv[2]);
}
