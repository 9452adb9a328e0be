// The update row: what it shows, what its button does, and the update it
// starts.

#include <gtkmm.h>

#include <memory>

#include "app/commun.h"
#include "ui/interface.h"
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
    boutonEntree = p.entreeSurMaj ? boutonMaj : boutonOK;
    fenetre->set_default_widget(*boutonEntree);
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

void Interface::lancerMaj() {
    // Shown now, not when the run posts its first step: a press already
    // queued behind this one then finds the update under way.
    montrerMaj(etatPourEtape(MiseAJour::Etape::telechargement, textes));
    std::weak_ptr<int> vivant = vie;
    MiseAJour::lancer(
        paquetResolu(), Commun::version(),
        [this, vivant](MiseAJour::Etape etape) {
            if (vivant.expired()) return;
            montrerMaj(etatPourEtape(etape, textes));
        },
        [this, vivant](MiseAJour::Issue issue) {
            if (vivant.expired()) return;
            montrerMaj(etatPourIssue(issue, textes));
            if (issue.cas == MiseAJour::Issue::Cas::installee) relancerApres(issue.version, 0);
        });
}
