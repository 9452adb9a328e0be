// The relaunch once a new version is installed: wait until the relay answers
// with that version, then hand over to a new instance of the new bundle.

#include "ui/interface.h"
#include "ui/lancement.h"

void Interface::relancerApres(std::string version, int essais) {
    minuteur.disconnect();
    sonder([this, version, essais](std::optional<std::string> reponse) {
        if ((reponse && *reponse == version) || essais >= essaisRelanceMax) {
            relancer();
            return;
        }
        // Bound to this object, which is trackable: the retry disappears with it.
        Glib::signal_timeout().connect_once(
            sigc::bind(sigc::mem_fun(*this, &Interface::relancerApres), version, essais + 1), pauseRelanceMs);
    });
}

void Interface::relancer() {
    ouvrirNouvelleInstance(application, paquetResolu(), {std::string(argumentApresMaj)}, [this](bool reussi) {
        if (reussi)
            application->quit();
        else
            montrerMaj(EtatMaj::faite());
    });
}
