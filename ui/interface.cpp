#include "ui/interface.h"

#include <cstdio>

#include "app/commun.h"
#include "ui/entree_bureau.h"
#include "ui/emplacement.h"
#include "ui/sonde.h"
#include "update/mise_a_jour.h"

Interface::Interface(Glib::RefPtr<Gtk::Application> application, std::string paquet, bool apresMaj)
    : textes(Textes::courants()),
      service(paquet, std::string(Commun::plistService)),
      application_(std::move(application)),
      paquet_(std::move(paquet)),
      apresMaj_(apresMaj) {
    application_->signal_startup().connect(sigc::mem_fun(*this, &Interface::applicationWillFinishLaunching));
    application_->signal_activate().connect(sigc::mem_fun(*this, &Interface::activation));
    application_->signal_open().connect(sigc::mem_fun(*this, &Interface::ouverture));
    // Losing the application id to a relaunched copy must not end this one:
    // it ends once the launch is known to have worked, and stays otherwise.
    application_->signal_name_lost().connect([] { return true; }, false);
}

Interface::~Interface() {
    minuteur.disconnect();
    joindreDeplacement();
}

void Interface::applicationWillFinishLaunching() {
    // Nothing to prepare: this toolkit neither saves nor restores windows
    // between runs, so there is no restoration to switch off.
}

void Interface::activation() {
    if (!lance_) {
        applicationDidFinishLaunching();
        return;
    }
    // Opened again while running: the one window comes to the front.
    fenetre->present();
}

void Interface::applicationDidFinishLaunching() {
    lance_ = true;
    construireFenetre();
    // What a killed update left behind goes now, off the main loop; a run in
    // progress in another window keeps what it holds.
    MiseAJour::nettoyer(paquetResolu());
    if (!dansApplications()) {
        montrer(Etat{Etat::Cas::deplacer, {}});
    } else {
        // The desktop learns the address scheme from here alone; without the
        // entry the window still works.
        if (auto erreur = EntreeBureau::installer(paquet_))
            std::fprintf(stderr, "Orvane Agent: desktop entry not installed: %s\n", erreur->c_str());
        activer();
    }
    if (apresMaj_)
        montrerMaj(EtatMaj::faite());
    else if (majDemandee.demandee)
        appliquerDemande(majDemandee.version);
    application_->add_window(*fenetre);
    fenetre->present();
}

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
    if (sondeEnCours_) return;
    sondeEnCours_ = true;
    sonder([this, statut](std::optional<std::string> version) {
        sondeEnCours_ = false;
        if (auto suivant = etatPourStatut(statut, [&] { return version.has_value(); })) montrer(*suivant);
    });
}

void Interface::sonder(std::function<void(std::optional<std::string>)> suite) {
    std::weak_ptr<int> vie = vie_;
    sonderService(Commun::cheminSocket(), [vie, suite = std::move(suite)](std::optional<std::string> version) {
        if (!vie.expired()) suite(std::move(version));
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

bool Interface::dansApplications() const { return ::dansApplications(paquet_, Commun::dossierPersonnel()); }

void Interface::fermer() { application_->quit(); }

bool Interface::toucheEntree() {
    if (!boutonEntree_ || !boutonEntree_->get_visible() || !boutonEntree_->is_sensitive()) return false;
    boutonEntree_->activate();
    return true;
}
