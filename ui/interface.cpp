// The application's life: the toolkit's launch callbacks, what the window
// does once at start, and the quit.

#include "ui/interface.h"

#include <cstdio>
#include <cstdlib>

#include "app/commun.h"
#include "ui/emplacement.h"
#include "ui/entree_bureau.h"
#include "update/mise_a_jour.h"

Interface::Interface(Glib::RefPtr<Gtk::Application> app, std::string cheminPaquet, bool relanceApresMaj)
    : application(std::move(app)),
      paquet(std::move(cheminPaquet)),
      apresMaj(relanceApresMaj),
      textes(Textes::courants()),
      service(paquet, std::string(Commun::plistService)) {
    application->signal_startup().connect(sigc::mem_fun(*this, &Interface::applicationWillFinishLaunching));
    application->signal_activate().connect(sigc::mem_fun(*this, &Interface::activation));
    application->signal_open().connect(sigc::mem_fun(*this, &Interface::ouverture));
    // Losing the application id to a relaunched copy must not end this one:
    // it ends once the launch is known to have worked, and stays otherwise.
    application->signal_name_lost().connect([] { return true; }, false);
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
    if (!lance) {
        applicationDidFinishLaunching();
        return;
    }
    // Opened again while running: the one window comes to the front.
    fenetre->present();
}

void Interface::applicationDidFinishLaunching() {
    lance = true;
    construireFenetre();
    // What a killed update left behind goes now, off the main loop; a run in
    // progress in another window keeps what it holds.
    MiseAJour::nettoyer(paquetResolu());
    if (!dansApplications()) {
        montrer(Etat{Etat::Cas::deplacer, {}});
    } else {
        // The desktop learns the address scheme from here alone; without the
        // entry the window still works.
        if (auto erreur = EntreeBureau::installer(paquet))
            std::fprintf(stderr, "Orvane Agent: desktop entry not installed: %s\n", erreur->c_str());
        activer();
    }
    if (apresMaj)
        montrerMaj(EtatMaj::faite());
    else if (majDemandee.demandee)
        appliquerDemande(majDemandee.version);
    application->add_window(*fenetre);
    fenetre->present();
}

void Interface::fermer() { application->quit(); }

bool Interface::dansApplications() const { return ::dansApplications(paquet, Commun::dossierPersonnel()); }

std::string Interface::paquetResolu() const {
    std::unique_ptr<char, decltype(&std::free)> resolu(::realpath(paquet.c_str(), nullptr), &std::free);
    return resolu ? std::string(resolu.get()) : paquet;
}
