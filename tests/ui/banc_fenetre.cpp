/*
 * Carries out the window bench: it starts a session and its accessibility reader, asks the relay
 * and the launch service from inside the session through child processes, finds window processes
 * in /proc, and runs the uninstall clicks. The free functions take a Session, and BancFenetre's
 * methods pass them *session, so demarrer must run before any of them. ServiceFactice binds its
 * socket before its thread starts, and it stops within one 50 ms poll of its destructor.
 */
#include "tests/ui/banc_fenetre.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/commun.h"
#include "app/socket.h"
#include "platform/lanceur/inscriptions.h"
#include "platform/paquet.h"
#include "ui/sonde.h"

namespace essai {

namespace fs = std::filesystem;

void BancFenetre::demarrer(const std::string& langue, OptionsSession options) {
#ifdef ORVANE_ESSAI_TSAN
    // Called from SetUp: the skip stands for the whole test.
    GTEST_SKIP() << "the window runs on GLib and GTK, which are not built for ThreadSanitizer: the toolkit's own "
                    "threads (GDBus, GSlice) are reported as races. The window's logic runs under ThreadSanitizer "
                    "in fenetre_logique_tests, and the window itself under AddressSanitizer.";
#endif
    langue_ = langue;
    // Stored twice: langue_ picks the texts and image names, and options carries it to every
    // program of the session.
    options.langue = langue;
    session = std::make_unique<Session>(bac, ecran, options);
    // Made after the session, since Accessibilite keeps a reference to it.
    a11y = std::make_unique<Accessibilite>(*session);
}

std::string BancFenetre::versionConstruite() {
    // "?" when the key cannot be read from the built bundle.
    return Paquet::infoChaine(paquetConstruit(), "CFBundleShortVersionString").value_or("?");
}

bool serviceRepond(const Session& session, const std::string& version) {
    return session.executer([&] {
        auto v = versionDuService(Commun::cheminSocket());
        // The child's result is 0 only when a version was read and equals the one given.
        return v && *v == version ? 0 : 1;
    }) == 0;
}

int inscriptions(const Session& session) {
    return session.executer([] {
        auto liste = Lanceur::lireInscriptions(Lanceur::lieuParDefaut(), nullptr);
        // 255 stands for a list that could not be read, apart from any count of items.
        return liste ? int(liste->size()) : 255;
    });
}

std::vector<pid_t> fenetresDe(const Session& session, const std::string& paquet) {
    const std::string exe = paquet + "/Contents/MacOS/Orvane Agent";
    std::vector<pid_t> pids;
    for (const auto& entree : fs::directory_iterator("/proc")) {
        const std::string nom = entree.path().filename();
        // Skips entries of /proc that are not process numbers, such as "self".
        if (nom.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        // The error_code form turns unreadable or vanished processes into an empty path that fails
        // the match, instead of an exception.
        if (fs::read_symlink(entree.path() / "exe", ec).string() != exe) continue;
        std::ifstream f(entree.path() / "cmdline");
        std::string arguments((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Relays run the same executable, with --service among their arguments.
        if (arguments.find("--service") != std::string::npos) continue;
        const pid_t pid = std::stoi(nom);
        // Other tests' sessions run the same path.
        if (session.contient(pid)) pids.push_back(pid);
    }
    return pids;
}

std::string journalSuperviseur(const Session& session) {
    const std::string dossier = session.bac().home() + "/.local/share/orvane-lanceur";
    return "\n-- launch service:\n" + lireFichier(session.vu(dossier + "/lanceur.log")) + "-- relay job:\n" +
           lireFichier(session.vu(dossier + "/journaux/com.quaderlin.orvane.agent.log"));
}

bool desinstaller(Accessibilite& a11y, pid_t fenetre, const Textes& t) {
    if (!a11y.presser(fenetre, t.boutonDesinstaller)) return false;
    // attendre returns the last view even on timeout, so the label is checked again on what it
    // gave.
    if (!a11y.attendre(fenetre, [&](const Vue& v) { return v.etiquette(t.confirmationTitre); })
             .etiquette(t.confirmationTitre))
        return false;
    // The dialog's button, opened after the window's own of the same title.
    return a11y.presser(fenetre, t.boutonDesinstaller, true);
}

bool BancFenetre::serviceRepond(const std::string& version) const { return essai::serviceRepond(*session, version); }
int BancFenetre::inscriptions() const { return essai::inscriptions(*session); }
std::vector<pid_t> BancFenetre::fenetresDe(const std::string& paquet) const {
    return essai::fenetresDe(*session, paquet);
}
std::string BancFenetre::journalSuperviseur() const { return essai::journalSuperviseur(*session); }

Vue BancFenetre::attendreEtat(pid_t pid, const std::string& phrase) {
    return a11y->attendre(pid, [&](const Vue& v) { return v.etiquette(phrase); });
}

ServiceFactice::ServiceFactice(const Bac& bac, std::string reponse, bool fermer)
    : reponse_(std::move(reponse)), fermer_(fermer) {
    bac.creerDossierGroupe();
    ::unlink(bac.socket().c_str());
    ecoute_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto a = adresseUnix(bac.socket());
    // Any failure aborts the whole test process.
    if (!ecoute_ || !a || ::bind(ecoute_.get(), reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0 ||
        ::listen(ecoute_.get(), 16) != 0)
        std::abort();
    // The window connects as the session's user.
    ::chmod(bac.socket().c_str(), 0777);
    fil_ = std::thread([this] { servir(); });
}

ServiceFactice::~ServiceFactice() {
    fin_ = true;
    fil_.join();
}

void ServiceFactice::servir() {
    std::vector<Fd> ouvertes;
    while (!fin_) {
        pollfd p{ecoute_.get(), POLLIN, 0};
        // The 50 ms timeout lets the loop see fin_ between clients.
        if (::poll(&p, 1, 50) <= 0) continue;
        Fd client(::accept4(ecoute_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) continue;
        // Counted before the exchange, so a client that sends nothing still counts.
        ++connexions_;
        // Whatever arrives within 100 ms is read and ignored; the answer is always reponse_.
        lireTout(client.get(), 100ms);
        ecrireTout(client.get(), std::string_view(reponse_));
        // Kept connections close only when servir returns and the vector goes away.
        if (!fermer_) ouvertes.push_back(std::move(client));
    }
}

}  // namespace essai
