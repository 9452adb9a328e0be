#pragma once
// The login-item handle the window uses: the status of a bundle's job as a
// login item, registering and unregistering it, and the list where the user
// switches items on and off. Failures come back as readable texts.

#include <optional>
#include <string>
#include <string_view>

#include "platform/lanceur/lieu.h"

namespace Lanceur {

// The values keep the meaning the window expects from a login-item service.
enum class Statut : int {
    nonInscrit = 0,   // not registered
    active = 1,       // registered and switched on
    approbation = 2,  // registered, but switched off by the user in the supervisor
    introuvable = 3,  // the bundle has no (usable) definition of that name
};

// The job defined by paquet/Contents/Library/LaunchAgents/plist.
Statut statut(const std::string& paquet, std::string_view plist, const Lieu& lieu = lieuParDefaut());

// Registers the job as a login item and asks a running supervisor to start
// it. Nothing on success, else why not. An item the user switched off stays
// off and gives an error, its status being "requires approval".
std::optional<std::string> enregistrer(const std::string& paquet, std::string_view plist,
                                       const Lieu& lieu = lieuParDefaut());

// Removes the registration; a running supervisor stops the job.
std::optional<std::string> desenregistrer(const std::string& paquet, std::string_view plist,
                                          const Lieu& lieu = lieuParDefaut());

// Switches a registered item on or off by its label, as the user does.
std::optional<std::string> basculer(std::string_view etiquette, bool active, const Lieu& lieu = lieuParDefaut());

// One line per registration: label, "enabled" or "disabled", the job's state
// as the supervisor sees it (or "supervisor not running"), and the bundle,
// separated by tabs. *erreur is set when the list could not be made.
std::string liste(const Lieu& lieu, std::string* erreur = nullptr);

// There is no settings application here: the text to show the user instead,
// the list of login items and how to switch one on.
std::string ouvrirReglages(const Lieu& lieu = lieuParDefaut());

}  // namespace Lanceur
