#pragma once
// The window application: one object that owns the window, keeps the relay
// registered as a login item and shows where things stand.
//
// Failures in ui/ are values that end in a window text: an action answers
// std::optional<std::string>, nothing when it succeeded and otherwise the
// reason for standard error, or a bool where the window shows one fixed
// sentence whatever went wrong (copie.h). A probe answers std::optional of
// its result. Which text the user sees is chosen here, never below.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ui/element_connexion.h"
#include "ui/etat.h"
#include "ui/etat_maj.h"
#include "ui/textes.h"

// Deriving from sigc::trackable makes every timer and callback bound to the
// object hold it weakly: they are disconnected when it is destroyed.
class Interface : public sigc::trackable {
public:
    using Etat = EtatFenetre;

    // Status poll interval while the login item is being followed.
    static constexpr unsigned intervallePollMs = 1500;
    // The argument of a copy relaunched after an update.
    static constexpr std::string_view argumentApresMaj = "--apres-maj";
    // Probes of the relay before the relaunch happens anyway, and the pause
    // between two of them.
    static constexpr int essaisRelanceMax = 20;
    static constexpr unsigned pauseRelanceMs = 500;

    // cheminPaquet: the running application bundle; relanceApresMaj: this
    // copy was relaunched by an update.
    Interface(Glib::RefPtr<Gtk::Application> app, std::string cheminPaquet, bool relanceApresMaj = false);
    ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

private:
    // Members are named alike, without prefix or suffix; each group of
    // functions lives in the file named beside it.

    // interface.cpp: the application's life, from launch to quit.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void activation();
    void fermer();
    bool dansApplications() const;
    // The running bundle with its symbolic links resolved.
    std::string paquetResolu() const;

    // fenetre.cpp: the window's layout and its Return key.
    void construireFenetre();
    // Presses boutonEntree, when it can be pressed; false lets the key go on.
    bool toucheEntree();

    // suivi_service.cpp: the login item, the poll of the relay, and the
    // state sentence with its button.
    void activer();
    void enregistrer();
    // Shows the state that follows from the login item's status, asking
    // the relay when the status needs it.
    void suivre();
    // Asks the relay its version without blocking the main loop; suite runs
    // on the loop, and not at all once this object is gone.
    void sonder(std::function<void(std::optional<std::string>)> suite);
    void demarrerPoll();
    bool tic();
    void montrer(const Etat& nouveau);
    void action();
    void ouvrirReglages();

    // deplacement.cpp: the move into /Applications.
    void deplacer();
    // The end of a move, on the main loop: copie says whether the copy is in place.
    void deplacerCopie(bool copie);
    // Waits for the thread of the last move; it ends on its own.
    void joindreDeplacement();

    // desinstallation.cpp: the removal of the application.
    void desinstaller();
    void desinstallerConfirme();

    // ecran_maj.cpp: the update row, its button and the update it starts.
    void montrerMaj(const EtatMaj& nouveau);
    void actionMaj();
    void lancerMaj();

    // demande_maj.cpp: update requests by address.
    void ouverture(const Gio::Application::type_vec_files& fichiers, const Glib::ustring& indice);
    void appliquerDemande(const std::optional<std::string>& version);

    // relance.cpp: the relaunch once a new version is installed.
    void relancerApres(std::string version, int essais);
    void relancer();

    Glib::RefPtr<Gtk::Application> application;
    const std::string paquet;
    const bool apresMaj;
    const Textes textes;
    const ElementConnexion service;
    bool lance = false;

    std::unique_ptr<Gtk::Window> fenetre;
    Gtk::Label* etiquetteEtat = nullptr;
    Gtk::Button* boutonAction = nullptr;
    Gtk::Label* etiquetteMaj = nullptr;
    Gtk::Spinner* indicateurMaj = nullptr;
    Gtk::Box* ligneMaj = nullptr;
    Gtk::Button* boutonMaj = nullptr;
    Gtk::Button* boutonOK = nullptr;
    // Return activates this button, when it can be pressed.
    Gtk::Button* boutonEntree = nullptr;
    std::unique_ptr<Gtk::MessageDialog> confirmation;
    std::unique_ptr<Gtk::MessageDialog> reglages;

    sigc::connection minuteur;
    std::optional<Etat> etat;
    bool sondeEnCours = false;

    // A copy of the application is starting; a second press must not remove it.
    bool deplacementEnCours = false;
    // The copy of the last move; joined before the next one and before this
    // object goes, so no thread of the window outlives it.
    std::thread deplacement;

    std::optional<EtatMaj> etatMaj;
    struct {
        bool demandee = false;
        std::optional<std::string> version;
    } majDemandee;
    // The update's callbacks hold this weakly: they do nothing once it expires.
    std::shared_ptr<int> vie = std::make_shared<int>(0);
};
