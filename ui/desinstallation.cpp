// Removing the application: the login item, the relay's files and the bundle.

#include <unistd.h>

#include <cstdio>

#include "app/commun.h"
#include "ui/entree_bureau.h"
#include "ui/interface.h"

namespace {

// The answer of the dialog's first button.
constexpr int reponseDesinstaller = 1000;

}  // namespace

void Interface::desinstaller() {
    confirmation = std::make_unique<Gtk::MessageDialog>(*fenetre, textes.confirmationTitre, false,
                                                         Gtk::MessageType::WARNING, Gtk::ButtonsType::NONE, true);
    confirmation->set_secondary_text(textes.confirmationTexte);
    // The dialog's first button comes last in the row, where the toolkit puts
    // the affirmative answer, and takes Return.
    confirmation->add_button(textes.annuler, Gtk::ResponseType::CANCEL);
    confirmation->add_button(textes.boutonDesinstaller, reponseDesinstaller);
    confirmation->set_default_response(reponseDesinstaller);
    confirmation->set_hide_on_close(true);
    confirmation->signal_response().connect([this](int reponse) {
        confirmation->hide();
        // Closing the dialog or Escape count as any answer but the first.
        if (reponse == reponseDesinstaller) desinstallerConfirme();
    });
    confirmation->show();
}

void Interface::desinstallerConfirme() {
    minuteur.disconnect();
    // Each step is attempted whatever the previous one gave: a half-removed
    // application is worse than a removal with one leftover.
    (void)service.desenregistrer();
    if (auto erreur = EntreeBureau::retirer())
        std::fprintf(stderr, "Orvane Agent: desktop entry not removed: %s\n", erreur->c_str());
    ::unlink(Commun::cheminSocket().c_str());
    ::unlink(Commun::cheminVerrou().c_str());
    auto fichier = Gio::File::create_for_path(paquet);
    fichier->trash_async([this, fichier](Glib::RefPtr<Gio::AsyncResult>& resultat) {
        try {
            fichier->trash_finish(resultat);
        } catch (const Glib::Error&) {
            // The application quits even when the bundle stays where it was.
        }
        fermer();
    });
}
