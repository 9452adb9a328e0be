#pragma once
// The self-update, as the window uses it: one call starts a run that checks
// the location, downloads the signed image, verifies it and replaces the
// installed bundle, reporting each step and the one outcome on the main loop.
//
// Failures in update/ travel as an Echec (issue.h): a step that can fail
// returns an Issue whose cause is the Echec, or a std::variant of its result
// and an Echec (the download), so that the run's one outcome carries the
// case the window shows. Helpers below the steps answer std::optional or
// bool, or an errno int where the step words the system's reason
// (remplacer), and the step turns that into its Echec.

#include <functional>
#include <string>
#include <vector>

#include "update/adresse.h"
#include "update/constantes.h"
#include "update/emplacement.h"
#include "update/installeur.h"
#include "update/possession.h"
#include "update/issue.h"
#include "update/telechargement.h"
#include "update/version.h"

class FileSerie;

namespace MiseAJour {

// Starts a run and returns at once. `destination` is the installed bundle
// (the running one, links resolved), `versionCourante` the running version.
// `etape` and `fin` are always called on the default GLib main context
// (the window's main loop), by posting, never from inside this call:
// the steps in order, as far as the run gets, then `fin` exactly once. The
// callbacks are also released on that loop. Nothing stops two runs at once;
// the caller starts no second run while one is going.
void lancer(const std::string& destination, const std::string& versionCourante, std::function<void(Etape)> etape,
            std::function<void(Issue)> fin);

// The serial queue of verification and installation: two installations never
// overlap in one process.
FileSerie& file();

// Queues, on that queue, the removal of what killed runs left behind
// (possession.h): at the start of the window, and of every run.
void nettoyer(const std::string& destination);

// Ends every run before the process exits, from the main thread once its
// loop has stopped: transfers are cut, a verification or installation stops
// before its next step (never inside the exchange) and undoes what it did,
// the threads are joined and the queue is stopped. No callback runs after
// this. Gives one sentence per run whose outcome was never shown, saying
// what was abandoned. Later calls of lancer do nothing.
std::vector<std::string> arreter();

}  // namespace MiseAJour
