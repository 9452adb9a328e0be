// The state button, and the move of the application into /Applications.

#include "ui/copie.h"
#include "ui/emplacement.h"
#include "ui/interface.h"
#include "ui/lancement.h"
#include "update/principal.h"

#include <system_error>

void Interface::action() {
    if (!etat) return;
    switch (etat->cas) {
        case Etat::Cas::approbation: ouvrirReglages(); break;
        case Etat::Cas::deplacer:
        case Etat::Cas::deplacerImpossible: deplacer(); break;
        default: break;
    }
}

void Interface::ouvrirReglages() {
    // The launch service has no settings window of its own: its list of login
    // items, and how to switch one on, is what the user gets to see.
    reglages_ = std::make_unique<Gtk::MessageDialog>(*fenetre, textes.boutonReglages, false, Gtk::MessageType::INFO,
                                                     Gtk::ButtonsType::OK, true);
    reglages_->set_secondary_text(service.ouvrirReglages());
    reglages_->set_hide_on_close(true);
    reglages_->signal_response().connect([this](int) { reglages_->hide(); });
    reglages_->show();
}

void Interface::deplacer() {
    // A second press while the copy is made or started is ignored.
    if (deplacementEnCours_) return;
    deplacementEnCours_ = true;
    joindreDeplacement();
    // A large bundle takes a while to copy: the window keeps repainting and
    // polling meanwhile, and hears of the result on its loop.
    std::weak_ptr<int> vie = vie_;
    try {
        deplacement_ = std::thread([this, vie, source = paquet_] {
            const bool copie = installerCopie(source, std::string(cheminInstallation));
            MiseAJour::posterPrincipal([this, vie, copie] {
                if (!vie.expired()) deplacerCopie(copie);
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
        deplacementEnCours_ = false;
        montrer(impossible);
        return;
    }
    ouvrirNouvelleInstance(application_, std::string(cheminInstallation), {}, [this, impossible](bool reussi) {
        deplacementEnCours_ = false;
        // Only the copy in /Applications keeps running; it registers the
        // login item at its own launch.
        if (reussi)
            fermer();
        else
            montrer(impossible);
    });
}

void Interface::joindreDeplacement() {
    if (deplacement_.joinable()) deplacement_.join();
}
