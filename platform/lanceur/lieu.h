#pragma once
// Where the launch service keeps a user's registrations, its control socket,
// its lock and the jobs' logs. Every process of the user finds the same
// folder from the user database, whatever its environment, so the session's
// supervisor, a terminal and the window always agree.
//
// Failures in the launch service: an operation returns its value as
// std::optional, or a bool when it has none, and puts the reason, a text
// for a person, in *erreur when the caller passes somewhere to put it. The
// texts reach the supervisor's log and the window's error line as they are.

#include <string>
#include <string_view>

namespace Lanceur {

struct Lieu {
    std::string dossier;

    std::string inscriptions() const { return dossier + "/inscriptions.plist"; }
    // Serialises read-modify-write cycles of the registrations.
    std::string verrouInscriptions() const { return dossier + "/inscriptions.lock"; }
    std::string socket() const { return dossier + "/lanceur.sock"; }
    // Held by the running supervisor: one per user.
    std::string verrouSuperviseur() const { return dossier + "/lanceur.lock"; }
    // The running supervisor's jobs, for the next supervisor to wait for.
    std::string tachesEnCours() const { return dossier + "/en-cours"; }
    // The supervisor's own messages, when a login item started it.
    std::string journalSuperviseur() const { return dossier + "/lanceur.log"; }
    std::string journaux() const { return dossier + "/journaux"; }
    std::string journal(std::string_view etiquette) const { return journaux() + "/" + std::string(etiquette) + ".log"; }
};

// The user's home folder from the user database; HOME only when there is no
// entry.
std::string dossierPersonnel();

// dossierPersonnel() followed by "/.local/share/orvane-lanceur".
Lieu lieuParDefaut();

// Creates the folder and its log folder when missing (0700, missing parents
// too), and makes sure it is a folder of this user. False with a readable
// reason otherwise.
bool preparer(const Lieu& lieu, std::string* erreur);

}  // namespace Lanceur
