// The update row: what it shows, what its button does, update requests by
// address, and the relaunch once a new version is installed.

#include <gtkmm.h>

#include <cstdlib>
#include <memory>

#include "app/commun.h"
#include "ui/interface.h"
#include "ui/lancement.h"
#include "ui/url_commande.h"
#include "update/mise_a_jour.h"

void Interface::montrerMaj(const EtatMaj& nouveau) {
    // Every call redraws, even for an equal state.
    etatMaj = nouveau;
    const auto p = presenterMaj(nouveau, textes, Commun::version());
    ligneMaj->set_visible(true);
    etiquetteMaj->set_text(p.phrase);
    indicateurMaj->set_visible(p.spinner);
    if (p.spinner)
        indicateurMaj->start();
    else
        indicateurMaj->stop();
    boutonMaj->set_sensitive(p.boutonActif);
    boutonMaj->set_label(p.titreBouton);
    boutonEntree_ = p.entreeSurMaj ? boutonMaj : boutonOK;
    fenetre->set_default_widget(*boutonEntree_);
}

void Interface::actionMaj() {
    switch (actionPour(etatMaj)) {
        case ActionMaj::rien: return;
        case ActionMaj::lancer: lancerMaj(); return;
        case ActionMaj::ouvrirPage: {
            const auto page = Commun::urlTelechargement();
            if (!g_uri_is_valid(page.c_str(), G_URI_FLAGS_NONE, nullptr)) return;
            try {
                Gio::AppInfo::launch_default_for_uri(page);
            } catch (const Glib::Error&) {
                // No handler for web addresses: the page simply does not open.
            }
            return;
        }
    }
}

std::string Interface::paquetResolu() const {
    std::unique_ptr<char, decltype(&std::free)> resolu(::realpath(paquet_.c_str(), nullptr), &std::free);
    return resolu ? std::string(resolu.get()) : paquet_;
}

void Interface::lancerMaj() {
    std::weak_ptr<int> vie = vie_;
    MiseAJour::lancer(
        paquetResolu(), Commun::version(),
        [this, vie](MiseAJour::Etape etape) {
            if (vie.expired()) return;
            montrerMaj(etatPourEtape(etape, textes));
        },
        [this, vie](MiseAJour::Issue issue) {
            if (vie.expired()) return;
            montrerMaj(etatPourIssue(issue, textes));
            if (issue.cas == MiseAJour::Issue::Cas::installee) relancerApres(issue.version, 0);
        });
}

void Interface::appliquerDemande(const std::optional<std::string>& version) {
    if (auto suivant = etatPourDemande(etatMaj, version, Commun::version())) montrerMaj(*suivant);
}

void Interface::ouverture(const Gio::Application::type_vec_files& fichiers, const Glib::ustring&) {
    for (const auto& fichier : fichiers) {
        auto commande = lireCommande(fichier->get_uri());
        if (!commande) continue;
        if (fenetre) {
            appliquerDemande(commande->version);
        } else {
            // Launched by the address: shown once the window exists; a later
            // request replaces an earlier one.
            majDemandee.demandee = true;
            majDemandee.version = commande->version;
        }
    }
    // The first launch shows the window; a later address brings it to the front.
    activation();
}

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
    ouvrirNouvelleInstance(application_, paquetResolu(), {std::string(argumentApresMaj)}, [this](bool reussi) {
        if (reussi)
            application_->quit();
        else
            montrerMaj(EtatMaj::faite());
    });
}
