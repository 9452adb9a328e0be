#pragma once
// Which folders of an update belong to a run that is still alive. A run
// holds an exclusive flock on each folder it makes (the download's private
// folder, the replacement folder beside the bundle) until it has removed it;
// the kernel lets go of the lock when the process ends, however it ends. So
// a folder that nobody holds is what a killed or vanished run left behind,
// and a folder that is held belongs to a run in progress, in this process or
// in another one, and is never touched.

#include <string>
#include <vector>

namespace MiseAJour {

// How many names a run tries for a folder it makes, when a clean-up takes
// each one between its making and its lock.
inline constexpr int essaisDossier = 4;

// Takes the lock of a folder this process has just made. False (errno set)
// when it could not, or when the path no longer names that folder: a clean-up
// of another run removed it before the lock was taken.
bool posseder(const std::string& dossier);

// Lets go of a folder taken by posseder, once it is removed.
void rendre(const std::string& dossier);

// Removes the folder and then lets go of it.
void supprimerPossede(const std::string& dossier);

// Removes what killed or vanished runs left behind: folders
// "orvane-agent-maj-*" of the temporary directory, after detaching every image
// attached inside them (with their FUSE daemons), and replacement folders
// beside `destination`. Only folders of this user that nobody holds; gives
// the paths it removed. Blocking: never on the window's main thread.
std::vector<std::string> nettoyerRestes(const std::string& destination);

}  // namespace MiseAJour
