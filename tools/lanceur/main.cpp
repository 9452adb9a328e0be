// orvane-lanceur: the per-user launch service. Without a command it supervises
// the jobs of the login items registered for this user; the commands look at
// and change those registrations.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/lanceur/element.h"
#include "platform/lanceur/lieu.h"
#include "platform/lanceur/autostart.h"
#include "platform/paquet.h"
#include "tools/lanceur/superviser.h"

namespace {

// Status for a command that ran and failed; statutUsage is for a command line that matches no form
// below.
constexpr int statutEchec = 1;
constexpr int statutUsage = 2;

constexpr const char* usage =
    "usage: orvane-lanceur [run]                   supervise this user's login items (foreground)\n"
    "       orvane-lanceur list                    the login items and the state of their jobs\n"
    "       orvane-lanceur enable LABEL            switch a login item on\n"
    "       orvane-lanceur disable LABEL           switch a login item off (its job stops)\n"
    "       orvane-lanceur register BUNDLE PLIST   register the job defined in BUNDLE/Contents/Library/LaunchAgents/PLIST\n"
    "       orvane-lanceur unregister BUNDLE PLIST remove that registration (its job stops)\n"
    "       orvane-lanceur status BUNDLE PLIST     0 not registered, 1 enabled, 2 requires approval, 3 not found\n"
    "       orvane-lanceur install-autostart       start the supervisor with the desktop session\n";

// A descriptor the program opens must never land on 0, 1 or 2, where a job's
// standard streams go.
void ouvrirFluxStandard() {
    // Checked from 0 upward, so with 0 and 2 closed the first open lands on 0 and the second on 2;
    // a descriptor already open is left alone.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR | O_NOCTTY);  // takes the lowest free number
}

// Prints the error to stderr and returns 1, or the success line to stdout and returns 0.
int rapporter(const std::optional<std::string>& erreur, const std::string& succes) {
    if (erreur) {
        std::fprintf(stderr, "orvane-lanceur: %s\n", erreur->c_str());
        return statutEchec;
    }
    std::printf("%s\n", succes.c_str());
    return 0;
}

// The label printed after the number; "?" for a value outside the four cases.
const char* nomStatut(Lanceur::Statut s) {
    switch (s) {
        case Lanceur::Statut::nonInscrit: return "not registered";
        case Lanceur::Statut::active: return "enabled";
        case Lanceur::Statut::approbation: return "requires approval";
        case Lanceur::Statut::introuvable: return "not found";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    ouvrirFluxStandard();
    // No argument means run: orvane-lanceur alone gives commande "run" and restants -1, which the
    // first test accepts.
    const std::string_view commande = argc > 1 ? argv[1] : "run";
    const int restants = argc - 2;

    if (commande == "run" && restants <= 0) return Lanceur::superviser();
    if (commande == "list" && restants == 0) {
        std::string erreur;
        std::string texte = Lanceur::liste(Lanceur::lieuParDefaut(), &erreur);
        // list reports failure through a non-empty erreur rather than through the returned text.
        if (!erreur.empty()) {
            std::fprintf(stderr, "orvane-lanceur: %s\n", erreur.c_str());
            return statutEchec;
        }
        std::fputs(texte.c_str(), stdout);
        return 0;
    }
    // enable and disable share one call, the flag telling them apart; exactly one LABEL must
    // follow.
    if ((commande == "enable" || commande == "disable") && restants == 1) {
        const bool active = commande == "enable";
        return rapporter(Lanceur::basculer(argv[2], active),
                         std::string(argv[2]) + (active ? " switched on" : " switched off"));
    }
    if (commande == "register" && restants == 2)
        return rapporter(Lanceur::enregistrer(argv[2], argv[3]), std::string(argv[3]) + " registered");
    if (commande == "unregister" && restants == 2)
        return rapporter(Lanceur::desenregistrer(argv[2], argv[3]), std::string(argv[3]) + " unregistered");
    if (commande == "status" && restants == 2) {
        auto s = Lanceur::statut(argv[2], argv[3]);
        // status exits 0 whatever the state; the state is in the printed number and name, not in
        // the exit status.
        std::printf("%d %s\n", static_cast<int>(s), nomStatut(s));
        return 0;
    }
    if (commande == "install-autostart" && restants == 0) {
        std::string chemin, erreur;
        auto programme = Paquet::executable();
        // The string literal becomes the optional error, so this prints it and returns 1.
        if (!programme) return rapporter("cannot find this program's path", "");
        if (!Lanceur::installerAutostart(*programme, &chemin, &erreur)) return rapporter(erreur, "");
        return rapporter(std::nullopt, "wrote " + chemin);
    }
    // Any other command, or a known one with the wrong argument count, prints the usage and
    // returns 2.
    std::fputs(usage, stderr);
    return statutUsage;
}
