// Following the relay: its login item, the poll of its status and version,
// and the state sentence with its button.

#include <memory>

#include "app/commun.h"
#include "ui/interface.h"
#include "ui/sonde.h"

void Interface::activer() {
    if (service.statut() == ElementConnexion::active) {
        // A relay of another version still runs from before an update: a new
        // registration makes the launch service start this version.
        sonder([this](std::optional<std::string> version) {
            if (version && *version != Commun::version()) (void)service.desenregistrer();
            enregistrer();
        });
        return;
    }
    enregistrer();
}

void Interface::enregistrer() {
    if (service.statut() != ElementConnexion::active) {
        if (auto erreur = service.enregistrer()) {
            if (service.statut() == ElementConnexion::approbationRequise) {
                montrer(Etat{Etat::Cas::approbation, {}});
            } else {
                montrer(Etat::erreur(*erreur));
                return;
            }
        }
    }
    suivre();
    demarrerPoll();
}

void Interface::suivre() {
    const int statut = service.statut();
    if (statut != ElementConnexion::active) {
        // No other status asks the relay anything.
        if (auto suivant = etatPourStatut(statut, [] { return false; })) montrer(*suivant);
        return;
    }
    // One probe at a time: a relay that takes its full time-out to stay
    // silent must not have probes pile up behind it.
    if (sondeEnCours) return;
    sondeEnCours = true;
    sonder([this, statut](std::optional<std::string> version) {
        sondeEnCours = false;
        if (auto suivant = etatPourStatut(statut, [&] { return version.has_value(); })) montrer(*suivant);
    });
}

void Interface::sonder(std::function<void(std::optional<std::string>)> suite) {
    std::weak_ptr<int> vivant = vie;
    sonderService(Commun::cheminSocket(), [vivant, suite = std::move(suite)](std::optional<std::string> version) {
        if (!vivant.expired()) suite(std::move(version));
    });
}

void Interface::demarrerPoll() {
    minuteur.disconnect();
    minuteur = Glib::signal_timeout().connect(sigc::mem_fun(*this, &Interface::tic), intervallePollMs);
}

bool Interface::tic() {
    // The poll only follows the status; it never registers anything.
    suivre();
    return true;
}

void Interface::montrer(const Etat& nouveau) {
    auto presentation = changement(etat, nouveau, textes);
    if (!presentation) return;
    etat = nouveau;
    etiquetteEtat->set_text(presentation->phrase);
    // Only the title changes: the button keeps its action.
    boutonAction->set_label(presentation->titreBouton);
    boutonAction->set_visible(presentation->boutonVisible);
}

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
    reglages = std::make_unique<Gtk::MessageDialog>(*fenetre, textes.boutonReglages, false, Gtk::MessageType::INFO,
                                                    Gtk::ButtonsType::OK, true);
    reglages->set_secondary_text(service.ouvrirReglages());
    reglages->set_hide_on_close(true);
    reglages->signal_response().connect([this](int) { reglages->hide(); });
    reglages->show();
}
