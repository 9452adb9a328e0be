// The state button, and the move of the application into /Applications.

#include "ui/copie.h"
#include "ui/emplacement.h"
#include "ui/interface.h"
#include "ui/lancement.h"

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
    if (deplacementEnCours_) return;
    const Etat impossible{Etat::Cas::deplacerImpossible, {}};
    const std::string cible(cheminInstallation);
    // Whatever fails, the user sees one sentence and can press again: the
    // details of the failure would not tell them anything they can act on.
    if (!supprimerElement(cible) || !copierPaquet(paquet_, cible)) {
        montrer(impossible);
        return;
    }
    deplacementEnCours_ = true;
    ouvrirNouvelleInstance(application_, cible, {}, [this, impossible](bool reussi) {
        deplacementEnCours_ = false;
        // Only the copy in /Applications keeps running; it registers the
        // login item at its own launch.
        if (reussi)
            fermer();
        else
            montrer(impossible);
    });
}
