// The move of the application into /Applications.

#include "ui/copie.h"
#include "ui/emplacement.h"
#include "ui/interface.h"
#include "ui/lancement.h"
#include "update/principal.h"

#include <system_error>

void Interface::deplacer() {
    // A second press while the copy is made or started is ignored.
    if (deplacementEnCours) return;
    deplacementEnCours = true;
    joindreDeplacement();
    // A large bundle takes a while to copy: the window keeps repainting and
    // polling meanwhile, and hears of the result on its loop.
    std::weak_ptr<int> vivant = vie;
    try {
        deplacement = std::thread([this, vivant, source = paquet] {
            const bool copie = installerCopie(source, std::string(cheminInstallation));
            MiseAJour::posterPrincipal([this, vivant, copie] {
                if (!vivant.expired()) deplacerCopie(copie);
            });
        });
    } catch (const std::system_error&) {
        deplacerCopie(false);
    }
}

void Interface::deplacerCopie(bool copie) {
    const Etat impossible{Etat::Cas::deplacerImpossible, {}};
    // Whatever fails, the user sees one sentence and can press again: the
    // details of the failure would not tell them anything they can act on.
    if (!copie) {
        deplacementEnCours = false;
        montrer(impossible);
        return;
    }
    ouvrirNouvelleInstance(application, std::string(cheminInstallation), {}, [this, impossible](bool reussi) {
        deplacementEnCours = false;
        // Only the copy in /Applications keeps running; it registers the
        // login item at its own launch.
        if (reussi)
            fermer();
        else
            montrer(impossible);
    });
}

void Interface::joindreDeplacement() {
    if (deplacement.joinable()) deplacement.join();
}
