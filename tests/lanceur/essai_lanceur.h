#pragma once
// Fixtures for the watcher and the launch service: copies of the built bundle
// in a throwaway folder, small fake bundles with a job definition, and the
// launch service run as the throwaway user.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bac.h"

namespace essai {

inline constexpr std::string_view plistAgent = "com.quaderlin.orvane.agent.plist";
inline constexpr std::string_view etiquetteAgent = "com.quaderlin.orvane.agent";

std::string lanceurConstruit();

// Copies the built bundle to dossier/nom (the folder is created) with the
// short version set to version; returns the bundle's path.
std::string copierPaquet(const std::string& dossier, std::string_view version,
                         std::string_view nom = "Orvane Agent.app");
std::string executableDe(const std::string& paquet);

// Swaps two paths at once, as the updater installs a bundle.
bool echangerChemins(const std::string& a, const std::string& b);

// A bundle dossier/nom holding only Contents/Library/LaunchAgents/plist with
// the given text; returns the bundle's path.
std::string paquetFactice(const std::string& dossier, std::string_view nom, std::string_view plist,
                          std::string_view contenu);

// A job definition for a shell command run with /bin/sh -c.
std::string definitionShell(std::string_view etiquette, std::string_view commande, int intervalle,
                            std::string_view keepAlive = "<dict><key>SuccessfulExit</key><false/></dict>");

// The supervisor, as the bac's user; waits until it supervises.
Processus lancerSuperviseur(const Bac& bac);

struct Resultat {
    int statut = -1;
    std::string sortie;  // standard output and error together
};
// Runs one command of the launch service as the bac's user.
Resultat lanceur(const Bac& bac, std::vector<std::string> arguments);

// The folder of the launch service in the bac's home, and a job's log there.
std::string dossierLanceur(const Bac& bac);
std::string journalTache(const Bac& bac, std::string_view etiquette);

// The reply of the relay at socket to a PING, as the bac's user.
std::string ping(const Bac& bac);

// The pid of a running job in the launch service's list, or 0.
pid_t pidEnCours(const Bac& bac, std::string_view etiquette);
// False once the process has ended (a zombie counts as ended).
bool processusVivant(pid_t pid);

// True once condition holds, polled; false after the delay.
bool attendreQue(const std::function<bool()>& condition, std::chrono::milliseconds delai);

}  // namespace essai
