#pragma once
// Downloading the disk image over HTTPS into a private folder of its own.

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <variant>

#include "update/issue.h"

namespace MiseAJour {

// The path of the downloaded image, or why there is none.
using Telechargement = std::variant<std::string, Echec>;

// Downloads the address into "Orvane-Agent.dmg" inside a new folder
// "orvane-agent-maj-<UUID>" of the temporary directory. The completion runs
// once: in place when the address is refused (`reseau` with the address),
// otherwise on the download's own thread. Every redirect is decided by
// adresseAutorisee; no cookie, cache, proxy or environment setting is used.
// The transfer stops as soon as the body passes tailleMax (`contenu`), so
// the disk never holds more than that. On failure the folder is removed; on
// success it is the caller's to remove, with supprimerPossede (the folder is
// held by this process from its creation on, possession.h).
void telecharger(const std::string& adresse, std::function<void(Telechargement)> fin);

// The same, with the download's thread handed to the caller to join (not
// joinable when the completion already ran in place). Once `abandon` is
// set, the transfer ends within about a second with `reseau`. `avant`, when
// given, runs first on the download's thread, before its folder is made.
std::thread lancerTelechargement(const std::string& adresse, std::function<void(Telechargement)> fin,
                                 const std::atomic<bool>* abandon, std::function<void()> avant = {});

}  // namespace MiseAJour
