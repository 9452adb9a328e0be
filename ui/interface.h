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

    // paquet: the running application bundle; apresMaj: this copy was
    // relaunched by an update.
    Interface(Glib::RefPtr<Gtk::Application> application, std::string paquet, bool apresMaj = false);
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
    // Asks the relay its version without blocking the main loop; suite runs
    // on the loop, and not at all once this object is gone.
    void sonder(std::function<void(std::optional<std::string>)> suite);
    void enregistrer();
    // Shows the state that follows from the login item's status, asking
    // the relay when the status needs it.
    void suivre();
    bool dansApplications() const;
    void demarrerPoll();
    bool tic();

    // Button actions.
    void action();
    void ouvrirReglages();
    void deplacer();
    // The end of a move, on the main loop: copie says whether the copy is in place.
    void deplacerCopie(bool copie);
    // Waits for the thread of the last move; it ends on its own.
    void joindreDeplacement();
    void desinstaller();
    void desinstallerConfirme();
    void actionMaj();
    void fermer();

    // The update row and update requests.
    void montrerMaj(const EtatMaj& nouveau);
    void lancerMaj();
    void appliquerDemande(const std::optional<std::string>& version);
    void relancerApres(std::string version, int essais);
    void relancer();
    std::string paquetResolu() const;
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
    std::optional<EtatMaj> etatMaj;
    struct {
        bool demandee = false;
        std::optional<std::string> version;
    } majDemandee;

    Glib::RefPtr<Gtk::Application> application_;
    const std::string paquet_;
    Gtk::Button* boutonEntree_ = nullptr;
    std::unique_ptr<Gtk::MessageDialog> confirmation_;
    std::unique_ptr<Gtk::MessageDialog> reglages_;
    bool lance_ = false;
    // A copy of the application is starting; a second press must not remove it.
    bool deplacementEnCours_ = false;
    bool sondeEnCours_ = false;
    // The copy of the last move; joined before the next one and before this
    // object goes, so no thread of the window outlives it.
    std::thread deplacement_;
    const bool apresMaj_;
    // The update's callbacks hold this weakly: they do nothing once it expires.
    std::shared_ptr<int> vie_ = std::make_shared<int>(0);
};
