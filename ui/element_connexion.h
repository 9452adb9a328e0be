#pragma once
// The handle on the login item that runs the relay: the window's only way to
// start and stop it, through the user's launch service.

#include <optional>
#include <string>

class ElementConnexion {
public:
    // The registration statuses of the launch service.
    enum Statut : int { nonEnregistre = 0, active = 1, approbationRequise = 2, introuvable = 3 };

    // The job defined by Contents/Library/LaunchAgents/<plist> of the bundle.
    ElementConnexion(std::string paquet, std::string plist);

    int statut() const;
    // Nothing on success, else a readable description of the failure.
    // Registering also makes the launch service of the bundle start with the
    // desktop session and run now; unregistering the last item stops it from
    // starting again.
    std::optional<std::string> enregistrer() const;
    std::optional<std::string> desenregistrer() const;
    // There is no settings application: the text that shows the user the
    // login items and how to switch this one on.
    std::string ouvrirReglages() const;

private:
    std::string paquet_;
    std::string plist_;
};
