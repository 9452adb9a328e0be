// The real window in a session of its own: what it shows in each state, as
// the login item's status and the relay's answer change.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/ui/banc_fenetre.h"
#include "ui/emplacement.h"
#include "ui/formatage.h"

namespace {

using namespace essai;
namespace fs = std::filesystem;

// Returns true only when some label is strictly longer than the prefix and starts with it, so a
// label that is exactly the prefix does not count: with a 7-character prefix, a 7-character label
// equal to it fails and an 8-character label that extends it passes. An empty label list gives
// false.
bool commencePar(const Vue& v, const std::string& debut) {
    for (const auto& e : v.etiquettes)
        if (e.size() > debut.size() && e.starts_with(debut)) return true;
    return false;
}

// Plain substring search over every label; true on the first label that contains the piece, false
// when there are no labels.
bool contient(const Vue& v, const std::string& morceau) {
    for (const auto& e : v.etiquettes)
        if (e.find(morceau) != std::string::npos) return true;
    return false;
}

// The buttons of the window, in order: the state button when the state has
// one, then the bottom row.
std::vector<std::string> boutons(const Textes& t, const std::string& etat = {}) {
    // The result is compared with Vue::boutons by vector equality, so both order and count matter:
    // boutons(t) gives three titles, and boutons(t, x) gives four with x first.
    std::vector<std::string> b;
    if (!etat.empty()) b.push_back(etat);
    for (const auto& titre : {t.boutonDesinstaller, t.boutonMaj, t.boutonOK}) b.push_back(titre);
    return b;
}

class Etats : public BancFenetre, public ::testing::WithParamInterface<std::string> {
protected:
    // Each test in this suite runs once per language given at the instantiation below, and the
    // bench starts in that language.
    void SetUp() override { demarrer(GetParam()); }
};

TEST_P(Etats, HorsApplicationsDeplacerSansEnregistrement) {
    session->installer(telecharge());
    Processus fenetre = session->lancerFenetre(telecharge());
    const Textes& t = textes();
    // The bundle from telecharge() is installed outside the applications folder, so the awaited
    // state is the one that offers the move.
    Vue v = attendreEtat(fenetre.pid(), t.deplacer);
    ASSERT_TRUE(v.etiquette(t.deplacer)) << v.decrire() << fenetre.journal();
    EXPECT_TRUE(v.etiquette("Orvane Agent"));
    EXPECT_TRUE(v.etiquette(t.discret));
    EXPECT_EQ(v.boutons, boutons(t, t.boutonDeplacer));
    EXPECT_TRUE(capturer(ecran, fenetre.pid(), image("deplacer")));
    // Neither at launch nor by a poll.
    std::this_thread::sleep_for(deuxTics);
    // The status is read only after two ticks, so a poll would have had time to register the item.
    // The missing registrations file confirms that nothing was written.
    EXPECT_EQ(statutElement(*session, telecharge()), 0);
    EXPECT_FALSE(fs::exists(bac.home() + "/.local/share/orvane-lanceur/inscriptions.plist"));
    EXPECT_TRUE(fenetre.vivant());
}

TEST_P(Etats, ActifQuandLeServiceRepondSaVersion) {
    session->installer(installe);
    Processus fenetre = session->lancerFenetre(installe);
    const Textes& t = textes();
    Vue v = attendreEtat(fenetre.pid(), t.actif);
    ASSERT_TRUE(v.etiquette(t.actif)) << v.decrire() << fenetre.journal() << journalSuperviseur();
    EXPECT_EQ(v.boutons, boutons(t));
    EXPECT_EQ(statutElement(*session, installe), 1);
    // A status of 1 alone does not show that the relay runs; this polls until the relay answers
    // with the version of the built package.
    EXPECT_TRUE(attendreQue([&] { return serviceRepond(versionConstruite()); }));
    EXPECT_TRUE(capturer(ecran, fenetre.pid(), image("actif")));
}

TEST_P(Etats, DemarrageTantQueRienNEcoutePuisActif) {
    // The relay cannot make its folder (a file stands where ~/Library should
    // be): registered and started, it fails, and the launch service tries
    // again after its interval. The window says "starting" meanwhile.
    session->installer(installe);
    // vu maps the session's home path to the path as the test sees it, so the file is written
    // where the relay will look for ~/Library.
    const std::string bibliotheque = session->vu(bac.home() + "/Library");
    std::ofstream(bibliotheque) << "x";
    Processus fenetre = session->lancerFenetre(installe);
    const Textes& t = textes();
    Vue v = attendreEtat(fenetre.pid(), t.demarrage);
    ASSERT_TRUE(v.etiquette(t.demarrage)) << v.decrire() << fenetre.journal() << journalSuperviseur();
    EXPECT_EQ(v.boutons, boutons(t));
    EXPECT_EQ(statutElement(*session, installe), 1);
    EXPECT_TRUE(capturer(ecran, fenetre.pid(), image("demarrage")));
    // The supervisor's log line proves that the relay really failed and is being retried, before
    // the obstacle is removed.
    ASSERT_TRUE(attendreQue([&] { return journalSuperviseur().find("exited with status 1; restarting in") !=
                                         std::string::npos; }))
        << journalSuperviseur();

    // Once the file is gone, the next retry can create the folder. The longer 30s wait leaves room
    // for the retry interval.
    ASSERT_TRUE(fs::remove(bibliotheque));
    ASSERT_TRUE(attendreQue([&] { return serviceRepond(versionConstruite()); }, 30s)) << journalSuperviseur();
    v = attendreEtat(fenetre.pid(), t.actif);
    EXPECT_TRUE(v.etiquette(t.actif)) << v.decrire();
}

TEST_P(Etats, ApprobationQuandLUtilisateurADesactive) {
    session->installer(installe);
    // nullopt means the registration reported no error. The item is then switched off, and its
    // status is checked before the window starts.
    ASSERT_EQ(enregistrerElement(*session, installe), std::nullopt);
    ASSERT_EQ(basculerElement(*session, false), 0);
    ASSERT_EQ(statutElement(*session, installe), 2);
    Processus fenetre = session->lancerFenetre(installe);
    const Textes& t = textes();
    Vue v = attendreEtat(fenetre.pid(), t.approbation);
    ASSERT_TRUE(v.etiquette(t.approbation)) << v.decrire() << fenetre.journal();
    EXPECT_EQ(v.boutons, boutons(t, t.boutonReglages));
    EXPECT_TRUE(capturer(ecran, fenetre.pid(), image("approbation")));

    // The settings button shows the launch service's list and how to switch
    // the item on.
    ASSERT_TRUE(a11y->presser(fenetre.pid(), t.boutonReglages));
    // The state button opens a list in which the service's identifier appears; this waits for that
    // list before checking the instructions it shows.
    v = a11y->attendre(fenetre.pid(), [](const Vue& vue) { return contient(vue, "com.quaderlin.orvane.agent"); });
    EXPECT_TRUE(contient(v, "orvane-lanceur enable")) << v.decrire();
    EXPECT_TRUE(capturer(ecran, fenetre.pid(), image("reglages"), true));

    // The window started the launch service though the item was off, so the
    // user's switch starts the relay at once, and the poll follows.
    ASSERT_EQ(basculerElement(*session, true), 0);
    EXPECT_TRUE(attendreQue([&] { return serviceRepond(versionConstruite()); })) << journalSuperviseur();
    v = attendreEtat(fenetre.pid(), t.actif);
    EXPECT_TRUE(v.etiquette(t.actif)) << v.decrire();
}

TEST_P(Etats, ErreurSansDefinitionEtSansPoll) {
    session->installer(installe);
    // Without its service definition in the bundle, the item cannot be registered.
    ASSERT_TRUE(fs::remove(session->vu(installe + plistService)));
    Processus fenetre = session->lancerFenetre(installe);
    const Textes& t = textes();
    // Formatting the error sentence with an empty detail gives the text that every error label
    // begins with. commencePar then requires a real detail after it.
    const std::string debut = formater(t.erreur, {std::string_view()});
    Vue v = a11y->attendre(fenetre.pid(), [&](const Vue& vue) { return commencePar(vue, debut); });
    ASSERT_TRUE(commencePar(v, debut)) << v.decrire() << fenetre.journal();
    EXPECT_EQ(v.boutons, boutons(t));
    EXPECT_EQ(statutElement(*session, installe), 3);
    EXPECT_TRUE(capturer(ecran, fenetre.pid(), image("erreur")));

    // Once the item can be registered and is, a running poll would leave the
    // error for another state; there is none.
    fs::copy_file(paquetConstruit() + plistService, session->vu(installe + plistService));
    ASSERT_EQ(enregistrerElement(*session, installe), std::nullopt);
    ASSERT_EQ(statutElement(*session, installe), 1);
    std::this_thread::sleep_for(deuxTics);
    // The always-true predicate just takes a fresh snapshot of the window after the wait.
    v = a11y->attendre(fenetre.pid(), [](const Vue&) { return true; });
    EXPECT_TRUE(commencePar(v, debut)) << v.decrire();
    EXPECT_FALSE(v.etiquette(t.demarrage));
}

// The name generator uses the language code as the test's suffix, for example ".../en" and
// ".../fr".
INSTANTIATE_TEST_SUITE_P(Langues, Etats, ::testing::Values("en", "fr"),
                         [](const auto& cas) { return cas.param; });

class Fenetre : public BancFenetre {
protected:
    // No language is passed here, and the tests below read their texts from Textes::en.
    void SetUp() override { demarrer(); }
};

TEST_F(Fenetre, ErreurQuandLEnregistrementEchoueSansStatut) {
    // The launch service refuses a folder that is not private to the user.
    const std::string lanceur = bac.home() + "/.local/share/orvane-lanceur";
    // The folder is created ahead of time with mode 0755, so it is readable by others.
    fs::create_directories(lanceur);
    ::chmod(lanceur.c_str(), 0755);
    session->installer(installe);
    Processus fenetre = session->lancerFenetre(installe);
    const std::string debut = formater(Textes::en.erreur, {std::string_view()});
    Vue v = a11y->attendre(fenetre.pid(), [&](const Vue& vue) { return commencePar(vue, debut); });
    ASSERT_TRUE(commencePar(v, debut)) << v.decrire() << fenetre.journal();
    EXPECT_TRUE(contient(v, lanceur)) << v.decrire();
    // The registration failed, so the status never leaves 0, even though the window shows an error
    // with the folder's path.
    EXPECT_EQ(statutElement(*session, installe), 0);
}

// Registered, but nothing would ever start the relay: that is the
// registration's failure, not "starting" for ever.
TEST_F(Fenetre, ErreurQuandLeServiceDeLancementManque) {
    session->installer(installe);
    // With the helper binary gone, registration has nothing to start.
    ASSERT_TRUE(fs::remove(session->vu(installe + "/Contents/Helpers/orvane-lanceur")));
    Processus fenetre = session->lancerFenetre(installe);
    const std::string debut = formater(Textes::en.erreur, {std::string_view()});
    Vue v = a11y->attendre(fenetre.pid(), [&](const Vue& vue) { return commencePar(vue, debut); });
    ASSERT_TRUE(commencePar(v, debut)) << v.decrire() << fenetre.journal();
    EXPECT_TRUE(contient(v, "the launch service is missing from the application bundle")) << v.decrire();
    // A failed registration must not leave an autostart entry behind.
    EXPECT_FALSE(fs::exists(session->vu(bac.home() + "/.config/autostart/orvane-lanceur.desktop")));
}

TEST_F(Fenetre, UnServiceDUneAutreVersionEstReenregistre) {
    // A relay of another bundle answers: the window's item is unregistered
    // and registered again (the registrations are rewritten); a relay of the
    // same version leaves them alone.
    struct Cas {
        std::string version;
        bool reecrit;
    };
    // The foreign version "0.9" must trigger a rewrite of the registrations. The built version
    // must leave the file untouched.
    const Cas cas[] = {{"0.9", true}, {versionConstruite(), false}};
    session->installer(installe);
    for (const auto& c : cas) {
        // Each case installs its bundle in its own version-named folder, so the two relays come
        // from distinct bundles.
        const std::string autre = bac.home() + "/Autre-" + c.version + "/Orvane Agent.app";
        session->installer(autre, c.version);
        // Registering first gives the registrations file a baseline modification time to compare
        // against.
        ASSERT_EQ(enregistrerElement(*session, installe), std::nullopt);
        const std::string inscriptions = bac.home() + "/.local/share/orvane-lanceur/inscriptions.plist";
        struct stat avant{};
        ASSERT_EQ(::stat(inscriptions.c_str(), &avant), 0);
        // The other bundle's relay is started directly, so the window finds a relay already
        // answering when it starts.
        Processus relais = session->lancer({autre + "/Contents/MacOS/Orvane Agent", "--service"});
        ASSERT_TRUE(attendreQue([&] { return serviceRepond(c.version); })) << relais.journal();

        Processus fenetre = session->lancerFenetre(installe);
        Vue v = attendreEtat(fenetre.pid(), Textes::en.actif);
        ASSERT_TRUE(v.etiquette(Textes::en.actif)) << c.version << v.decrire() << fenetre.journal();
        struct stat apres{};
        ASSERT_EQ(::stat(inscriptions.c_str(), &apres), 0);
        // Both seconds and nanoseconds are compared, because a rewrite within the same second
        // would otherwise go unseen.
        const bool reecrit = apres.st_mtim.tv_sec != avant.st_mtim.tv_sec || apres.st_mtim.tv_nsec != avant.st_mtim.tv_nsec;
        EXPECT_EQ(reecrit, c.reecrit) << c.version;
        EXPECT_EQ(statutElement(*session, installe), 1) << c.version;
    }
}

TEST_F(Fenetre, ServiceQuiNeRepondPasCommeIlFaut) {
    session->installer(installe);
    ASSERT_EQ(enregistrerElement(*session, installe), std::nullopt);
    struct Cas {
        const char* nom;
        std::string reponse;
        bool fermer;
    };
    // Each case is a reply plus the flag passed to ServiceFactice. The empty reply is the only
    // case with the flag false.
    const Cas cas[] = {
        {"garbage", "\x01garbage\n", true},
        {"an error reply", "ERR BUSY\n", true},
        {"silence", "", false},
    };
    for (const auto& c : cas) {
        ServiceFactice factice(bac, c.reponse, c.fermer);
        Processus fenetre = session->lancerFenetre(installe);
        Vue v = attendreEtat(fenetre.pid(), Textes::en.demarrage);
        ASSERT_TRUE(v.etiquette(Textes::en.demarrage)) << c.nom << v.decrire() << fenetre.journal();
        // Connections are counted before the wait, so a later, higher count proves the window kept
        // asking at its ticks rather than giving up.
        const int vues = factice.connexions();
        std::this_thread::sleep_for(deuxTics);
        // Still asked at every tick, still starting.
        EXPECT_TRUE(attendreQue([&] { return factice.connexions() > vues; }, 10s)) << c.nom;
        v = a11y->attendre(fenetre.pid(), [](const Vue&) { return true; });
        EXPECT_TRUE(v.etiquette(Textes::en.demarrage)) << c.nom << v.decrire();
        EXPECT_EQ(statutElement(*session, installe), 1) << c.nom;
    }
}

TEST_F(Fenetre, EntreeActiveOK) {
    session->installer(telecharge());
    Processus fenetre = session->lancerFenetre(telecharge());
    ASSERT_TRUE(attendreEtat(fenetre.pid(), Textes::en.deplacer).etiquette(Textes::en.deplacer));
    // Return activates the default button while the move is offered, and the window must then exit
    // with status 0.
    ASSERT_TRUE(taper(ecran, fenetre.pid(), "Return"));
    EXPECT_EQ(fenetre.attendre(10s), 0) << fenetre.journal();
}

TEST_F(Fenetre, FermerLaFenetreQuitte) {
    session->installer(telecharge());
    Processus fenetre = session->lancerFenetre(telecharge());
    ASSERT_TRUE(attendreEtat(fenetre.pid(), Textes::en.deplacer).etiquette(Textes::en.deplacer));
    ASSERT_TRUE(demanderFermeture(ecran, fenetre.pid()));
    EXPECT_EQ(fenetre.attendre(10s), 0) << fenetre.journal();
}

TEST_F(Fenetre, InfoPlistIlisible) {
    // No version for the window nor for its relay: both say "0", which agree.
    session->installer(installe);
    // Mode 0 makes the bundle's Info.plist unreadable by its owner.
    ASSERT_EQ(::chmod(session->vu(installe + "/Contents/Info.plist").c_str(), 0), 0);
    Processus fenetre = session->lancerFenetre(installe);
    Vue v = attendreEtat(fenetre.pid(), Textes::en.actif);
    EXPECT_TRUE(v.etiquette(Textes::en.actif)) << v.decrire() << fenetre.journal() << journalSuperviseur();
    // Both the window and its relay fall back to "0", so the relay's answer is checked against
    // that value.
    EXPECT_TRUE(attendreQue([&] { return serviceRepond("0"); }));
}

TEST_F(Fenetre, LienVersApplications) {
    // Links in the bundle's path are resolved before the test.
    session->installer(installe);
    const std::string lien = bac.home() + "/Bureau/Orvane Agent.app";
    fs::create_directories(bac.home() + "/Bureau");
    fs::create_directory_symlink(installe, lien);
    // executer runs the check inside the session and returns its code. Both the link and the real
    // path count as in Applications; the downloaded copy does not.
    EXPECT_EQ(session->executer([&] { return dansApplications(lien, bac.home()) ? 0 : 1; }), 0);
    EXPECT_EQ(session->executer([&] { return dansApplications(installe, bac.home()) ? 0 : 1; }), 0);
    EXPECT_EQ(session->executer([&] { return dansApplications(telecharge(), bac.home()) ? 0 : 1; }), 1);
}

class SansBus : public BancFenetre {
protected:
    void SetUp() override {
        OptionsSession options;
        // The session is started without a session bus; the remaining options keep their defaults.
        options.busSession = false;
        demarrer("en", options);
    }
};

TEST_F(SansBus, LaFenetreSAfficheQuandMeme) {
    session->installer(installe);
    Processus fenetre = session->lancerFenetre(installe);
    // fenetreDe returns 0 until the process has a window on the test display.
    ASSERT_TRUE(attendreQue([&] { return fenetreDe(ecran, fenetre.pid()) != 0; })) << fenetre.journal();
    // Registered as from any other session, and the relay runs.
    EXPECT_TRUE(attendreQue([&] { return statutElement(*session, installe) == 1; }));
    EXPECT_TRUE(attendreQue([&] { return serviceRepond(versionConstruite()); })) << journalSuperviseur();
    EXPECT_TRUE(capturer(ecran, fenetre.pid(), "sans-bus-en"));
    EXPECT_TRUE(fenetre.vivant());
}

TEST_F(Fenetre, SansEcranSortAvecUnMessage) {
    session->installer(telecharge());
    Processus fenetre = session->lancerFenetre(telecharge(), {"DISPLAY", "WAYLAND_DISPLAY"});
    // The window is expected to fail with status 1 within 20s and to explain why in its log.
    EXPECT_EQ(fenetre.attendre(20s), 1);
    EXPECT_NE(fenetre.journal().find("no display"), std::string::npos) << fenetre.journal();
}

}  // namespace
