#include "ui/interface.h"

#include <cstdio>

#include "app/commun.h"
#include "ui/entree_bureau.h"
#include "ui/emplacement.h"
#include "ui/sonde.h"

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

Interface::~Interface() { minuteur.disconnect(); }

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
        auto version = versionDuService();
        if (version && *version != Commun::version()) (void)service.desenregistrer();
    }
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
    if (auto suivant = etatSuivi(service.statut())) montrer(*suivant);
    demarrerPoll();
}

std::optional<Interface::Etat> Interface::etatSuivi(int statut) const {
    return etatPourStatut(statut, [this] { return versionDuService().has_value(); });
}

void Interface::demarrerPoll() {
    minuteur.disconnect();
    minuteur = Glib::signal_timeout().connect(sigc::mem_fun(*this, &Interface::tic), intervallePollMs);
}

bool Interface::tic() {
    // The poll only follows the status; it never registers anything.
    if (auto suivant = etatSuivi(service.statut())) montrer(*suivant);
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

std::optional<std::string> Interface::versionDuService() const { return ::versionDuService(Commun::cheminSocket()); }

bool Interface::dansApplications() const { return ::dansApplications(paquet_, Commun::dossierPersonnel()); }

void Interface::fermer() { application_->quit(); }

bool Interface::toucheEntree() {
    if (!boutonEntree_ || !boutonEntree_->get_visible() || !boutonEntree_->is_sensitive()) return false;
    boutonEntree_->activate();
    return true;
}
