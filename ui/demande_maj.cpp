// Update requests by address: the main application opens an orvane-agent:
// address, before or after the window exists.

#include "app/commun.h"
#include "ui/interface.h"
#include "ui/url_commande.h"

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

void Interface::appliquerDemande(const std::optional<std::string>& version) {
    if (auto suivant = etatPourDemande(etatMaj, version, Commun::version())) montrerMaj(*suivant);
}
