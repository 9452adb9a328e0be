// The window stays alive while it waits on slow work: the copy of a large
// bundle into /Applications, and a relay that accepts the probe's connection
// but never answers. Its main loop is heard from outside (essai::Pouls): it
// must keep answering during the operation itself, not only around it. The
// longest silence is printed as a figure, never asserted.

#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/ui/banc_fenetre.h"

namespace {

using namespace essai;
namespace fs = std::filesystem;
using Horloge = std::chrono::steady_clock;

constexpr std::size_t lestOctets = 50u << 20;

// When a name starting with the prefix shows up in the folder (created or
// moved in); nothing after the delay.
class Apparition {
public:
    Apparition(const std::string& dossier) : ino_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        ::inotify_add_watch(ino_.get(), dossier.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    std::optional<Horloge::time_point> attendre(const std::string& prefixe, std::chrono::milliseconds delai) {
        const auto fin = Horloge::now() + delai;
        while (Horloge::now() < fin) {
            alignas(inotify_event) char tampon[4096];
            ssize_t n = ::read(ino_.get(), tampon, sizeof tampon);
            if (n <= 0) {
                pollfd p{ino_.get(), POLLIN, 0};
                ::poll(&p, 1, 5);
                continue;
            }
            const auto quand = Horloge::now();
            for (char* c = tampon; c < tampon + n;) {
                auto* e = reinterpret_cast<inotify_event*>(c);
                c += sizeof(inotify_event) + e->len;
                if (e->len && std::string(e->name).starts_with(prefixe)) return quand;
            }
        }
        return std::nullopt;
    }

private:
    Fd ino_;
};

class Reactivite : public BancFenetre {
protected:
    void SetUp() override {
#ifdef ORVANE_ESSAI_TSAN
        GTEST_SKIP() << "the toolkit is not built for ThreadSanitizer";
#endif
        demarrer();
    }
};

TEST_F(Reactivite, DeplacementDUnGrosPaquet) {
    session->installer(telecharge());
    {
        std::ofstream lest(session->vu(telecharge() + "/Contents/Resources/lest"), std::ios::binary);
        std::string bloc(1 << 20, 'o');
        for (std::size_t i = 0; i < lestOctets / bloc.size(); ++i) lest << bloc;
    }
    Processus fenetre = session->lancerFenetre(telecharge());
    const Textes& t = textes();
    ASSERT_TRUE(attendreEtat(fenetre.pid(), t.deplacer).etiquette(t.deplacer));
    Pouls pouls(ecran.display(), fenetreDe(ecran, fenetre.pid()));
    ASSERT_TRUE(pouls.pret());

    // From the moment the copy begins (its folder beside the destination)
    // to the moment it is in place.
    Apparition apparition(session->vu("/Applications"));
    ASSERT_TRUE(a11y->presser(fenetre.pid(), t.boutonDeplacer));
    auto debut = apparition.attendre(".orvane-agent-remplacement-", 30s);
    ASSERT_TRUE(debut) << fenetre.journal();
    auto fin = apparition.attendre("Orvane Agent.app", 60s);
    ASSERT_TRUE(fin) << fenetre.journal();
    EXPECT_EQ(fs::file_size(session->vu(installe + "/Contents/Resources/lest")), lestOctets);
    const auto battements = pouls.reponses(*debut, *fin);
    EXPECT_GE(battements.size(), 2u) << "the main loop stood still during the whole copy";
    std::printf("[ figure   ] copy of a 50 MB bundle: %lld ms, %zu answers, longest silence %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*fin - *debut).count()),
                battements.size(), static_cast<long long>(pouls.plusLongSilence(*debut, *fin).count()));
    EXPECT_EQ(fenetre.attendre(30s), 0) << fenetre.journal();
}

TEST_F(Reactivite, ServiceQuiNeRepondJamais) {
    session->installer(installe);
    ASSERT_EQ(enregistrerElement(*session, installe), std::nullopt);
    ServiceFactice muet(bac, "", false);
    Processus fenetre = session->lancerFenetre(installe);
    const Textes& t = textes();
    ASSERT_TRUE(attendreEtat(fenetre.pid(), t.demarrage).etiquette(t.demarrage)) << fenetre.journal();
    Pouls pouls(ecran.display(), fenetreDe(ecran, fenetre.pid()));
    ASSERT_TRUE(pouls.pret());

    // The next probe: from its connection on, for most of its one-second
    // wait, the loop must go on.
    const int avant = muet.connexions();
    ASSERT_TRUE(attendreQue([&] { return muet.connexions() > avant; }, 10s));
    const auto debut = Horloge::now();
    const auto fin = debut + std::chrono::milliseconds(800);
    std::this_thread::sleep_until(fin + std::chrono::milliseconds(50));
    const auto battements = pouls.reponses(debut, fin);
    EXPECT_GE(battements.size(), 2u) << "the main loop stood still while the relay kept silent";
    std::printf("[ figure   ] silent relay: %zu answers in 800 ms of probing, longest silence %lld ms\n",
                battements.size(), static_cast<long long>(pouls.plusLongSilence(debut, fin).count()));
    // The outcome is the same: still starting, and asked again at every tick.
    EXPECT_TRUE(attendreQue([&] { return muet.connexions() > avant + 1; }, 10s));
    Vue v = a11y->attendre(fenetre.pid(), [](const Vue&) { return true; });
    EXPECT_TRUE(v.etiquette(t.demarrage)) << v.decrire();
}

}  // namespace
