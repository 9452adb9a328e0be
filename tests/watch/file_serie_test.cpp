// The serial queue: order, waiting, delays, descriptor sources, shutdown.

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_serie.h"

using namespace std::chrono_literals;

namespace {

// Tasks queued from several threads run one at a time, on the queue's own
// thread, each thread's tasks in the order it queued them.
TEST(FileSerie, UnFilDansLOrdre) {
    constexpr int producteurs = 4;
    constexpr int parProducteur = 500;
    FileSerie file("essai.ordre");
    std::vector<std::pair<int, int>> vus;  // touched on the queue only
    std::atomic<int> horsFile{0};
    std::atomic<int> enCours{0};
    std::atomic<int> chevauchements{0};
    std::vector<std::thread> fils;
    for (int p = 0; p < producteurs; ++p)
        fils.emplace_back([&, p] {
            for (int i = 0; i < parProducteur; ++i)
                file.async([&, p, i] {
                    if (enCours.fetch_add(1) != 0) ++chevauchements;
                    if (!file.surLaFile()) ++horsFile;
                    vus.emplace_back(p, i);
                    enCours.fetch_sub(1);
                });
        });
    for (auto& f : fils) f.join();
    std::vector<std::pair<int, int>> copie;
    file.sync([&] { copie = vus; });
    EXPECT_FALSE(file.surLaFile());
    EXPECT_EQ(horsFile.load(), 0);
    EXPECT_EQ(chevauchements.load(), 0);
    ASSERT_EQ(copie.size(), size_t(producteurs * parProducteur));
    std::map<int, int> suivant;
    for (auto [p, i] : copie) EXPECT_EQ(i, suivant[p]++) << "producer " << p;
}

TEST(FileSerie, SyncAttendEtNeSeBloquePasSurElleMeme) {
    FileSerie file("essai.sync");
    int valeur = 0;
    file.async([&] {
        std::this_thread::sleep_for(50ms);
        valeur = 1;
    });
    file.sync([&] { valeur *= 10; });
    EXPECT_EQ(valeur, 10) << "sync runs after what was queued before it, and returns once done";
    file.sync([&] {
        // From a task of the same queue: runs in place.
        file.sync([&] { valeur += 1; });
        EXPECT_EQ(valeur, 11);
    });
    EXPECT_EQ(valeur, 11);
}

TEST(FileSerie, TachesDifferees) {
    FileSerie file("essai.differees");
    std::vector<int> ordre;
    const auto debut = FileSerie::Horloge::now();
    std::atomic<long long> premiereApres{-1};
    file.apres(300ms, [&] { ordre.push_back(3); });
    file.apres(100ms, [&] {
        ordre.push_back(1);
        premiereApres = std::chrono::duration_cast<std::chrono::milliseconds>(FileSerie::Horloge::now() - debut).count();
    });
    file.apres(200ms, [&] { ordre.push_back(2); });
    file.apres(200ms, [&] { ordre.push_back(22); });  // same delay: after the one queued before it
    file.async([&] { ordre.push_back(0); });
    std::this_thread::sleep_for(600ms);
    std::vector<int> copie;
    file.sync([&] { copie = ordre; });
    EXPECT_EQ(copie, (std::vector<int>{0, 1, 2, 22, 3}));
    EXPECT_GE(premiereApres.load(), 100) << "never before its delay";
}

TEST(FileSerie, UneTacheQuiLeveNArretePasLaFile) {
    FileSerie file("essai.exception");
    file.async([] { throw std::runtime_error("essai"); });
    bool suite = false;
    file.sync([&] { suite = true; });
    EXPECT_TRUE(suite);
}

TEST(FileSerie, SourcesDeDescripteurs) {
    ::signal(SIGPIPE, SIG_IGN);
    FileSerie file("essai.sources");
    int tube[2];
    ASSERT_EQ(::pipe2(tube, O_CLOEXEC | O_NONBLOCK), 0);
    Fd ecriture(tube[1]);
    std::string recu;  // on the queue
    std::atomic<int> horsFile{0};
    auto source = file.surveiller(Fd(tube[0]), [&](int fd) {
        if (!file.surLaFile()) ++horsFile;
        char c[64];
        ssize_t n;
        while ((n = ::read(fd, c, sizeof c)) > 0) recu.append(c, size_t(n));
    });
    ASSERT_EQ(::write(ecriture.get(), "abc", 3), 3);
    std::string copie;
    for (int i = 0; i < 100 && copie != "abc"; ++i) {
        std::this_thread::sleep_for(10ms);
        file.sync([&] { copie = recu; });
    }
    EXPECT_EQ(copie, "abc");
    EXPECT_EQ(horsFile.load(), 0);

    // Cancelled from another thread: the queue closes the read end.
    file.annuler(source);
    file.sync([] {});
    file.sync([] {});
    EXPECT_EQ(::write(ecriture.get(), "d", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    file.sync([&] { copie = recu; });
    EXPECT_EQ(copie, "abc");
}

TEST(FileSerie, LaDestructionFinitCeQuiEstEnFile) {
    std::atomic<int> faites{0};
    std::atomic<bool> differee{false};
    {
        FileSerie file("essai.fin");
        file.async([&] {
            std::this_thread::sleep_for(100ms);
            ++faites;
        });
        for (int i = 0; i < 10; ++i) file.async([&] { ++faites; });
        file.apres(1h, [&] { differee = true; });
    }
    EXPECT_EQ(faites.load(), 11);
    EXPECT_FALSE(differee.load());
}

// Stopping drops what waits (the running task ends first): a sync() waiting
// behind it returns false instead of waiting for ever, and so does any later
// sync(), at once.
TEST(FileSerie, ArreterLibereLesSyncEnAttente) {
    FileSerie file("essai.arret");
    std::atomic<bool> longueFinie{false};
    std::atomic<int> abandonnees{0};
    file.async([&] {
        std::this_thread::sleep_for(200ms);
        longueFinie = true;
    });
    for (int i = 0; i < 5; ++i) file.async([&] { ++abandonnees; });
    std::atomic<int> resultat{-1};
    std::thread attente([&] { resultat = file.sync([&] { ++abandonnees; }) ? 1 : 0; });
    std::this_thread::sleep_for(50ms);
    file.arreter();
    attente.join();
    EXPECT_TRUE(longueFinie.load()) << "the running task is not cut short";
    EXPECT_EQ(resultat.load(), 0);
    EXPECT_EQ(abandonnees.load(), 0);
    EXPECT_TRUE(file.arretee());
    const auto debut = std::chrono::steady_clock::now();
    EXPECT_FALSE(file.sync([&] { ++abandonnees; }));
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 1s);
    file.async([&] { ++abandonnees; });
    EXPECT_EQ(abandonnees.load(), 0);
}

// A wait that fails for good (here: more descriptors than the limit allows)
// ends the queue with a line on standard error rather than spinning; sync()
// then answers false at once.
// In a child of the death test: makes the queue's wait impossible (more
// descriptors to wait on than the limit allows: EINVAL) and exits 0 when the
// queue stopped and sync() said so. The sources' descriptors sit above the
// limit, so that the low numbers stay free for whatever else the process
// (and a sanitizer's runtime) needs to open meanwhile.
void attenteImpossible() {
    constexpr int sources = 100;
    constexpr int haut = 4000;
    FileSerie file("essai.ppoll");
    std::vector<Fd> ecritures;
    for (int i = 0; i < sources; ++i) {
        int tube[2];
        if (::pipe2(tube, O_CLOEXEC) != 0) std::_Exit(2);
        Fd lecture(::fcntl(tube[0], F_DUPFD_CLOEXEC, haut));
        ecritures.emplace_back(::fcntl(tube[1], F_DUPFD_CLOEXEC, haut));
        ::close(tube[0]);
        ::close(tube[1]);
        file.surveiller(std::move(lecture), [](int) {});
    }
    file.sync([] {});
    rlimit limite{0, 0};
    ::getrlimit(RLIMIT_NOFILE, &limite);
    rlimit basse{rlim_t(sources), limite.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &basse);
    file.async([] {});
    for (int i = 0; i < 200 && !file.arretee(); ++i) std::this_thread::sleep_for(10ms);
    const bool refus = !file.sync([] {});
    ::setrlimit(RLIMIT_NOFILE, &limite);
    std::_Exit(file.arretee() && refus ? 0 : 1);
}

TEST(FileSerie, UnEchecDeLAttenteArreteLaFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(attenteImpossible(), testing::ExitedWithCode(0), "essai.ppoll: the queue stops: ppoll: Invalid argument");
}

}  // namespace
