#pragma once
// The window application: one object that owns the window, keeps the relay
// registered as a login item and shows where things stand.

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "ui/element_connexion.h"
#include "ui/etat.h"
#include "ui/textes.h"

// Deriving from sigc::trackable makes every timer and callback bound to the
// object hold it weakly: they are disconnected when it is destroyed.
class Interface : public sigc::trackable {
public:
    using Etat = EtatFenetre;

    // Status poll interval while the login item is being followed.
    static constexpr unsigned intervallePollMs = 1500;

    // paquet: the running application bundle.
    Interface(Glib::RefPtr<Gtk::Application> application, std::string paquet);
    ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

private:
    // Toolkit callbacks.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void activation();
    void ouverture(const Gio::Application::type_vec_files& fichiers, const Glib::ustring& indice);

    void construireFenetre();
    void activer();
    void montrer(const Etat& nouveau);
    std::optional<std::string> versionDuService() const;
    bool dansApplications() const;
    void demarrerPoll();
    bool tic();
    // The state the poll and the end of activer() derive from the status;
    // nothing for statuses that show no state.
    std::optional<Etat> etatSuivi(int statut) const;

    // Button actions.
    void action();
    void ouvrirReglages();
    void deplacer();
    void desinstaller();
    void desinstallerConfirme();
    void actionMaj();
    void fermer();
    // Return activates this button, when it can be pressed.
    bool toucheEntree();

    const Textes textes;
    const ElementConnexion service;
    std::unique_ptr<Gtk::Window> fenetre;
    Gtk::Label* etiquetteEtat = nullptr;
    Gtk::Button* boutonAction = nullptr;
    Gtk::Label* etiquetteMaj = nullptr;
    Gtk::Spinner* indicateurMaj = nullptr;
    Gtk::Box* ligneMaj = nullptr;
    Gtk::Button* boutonMaj = nullptr;
    Gtk::Button* boutonOK = nullptr;
    sigc::connection minuteur;
    std::optional<Etat> etat;

    Glib::RefPtr<Gtk::Application> application_;
    const std::string paquet_;
    Gtk::Button* boutonEntree_ = nullptr;
    std::unique_ptr<Gtk::MessageDialog> confirmation_;
    std::unique_ptr<Gtk::MessageDialog> reglages_;
    bool lance_ = false;
    // A copy of the application is starting; a second press must not remove it.
    bool deplacementEnCours_ = false;
};
