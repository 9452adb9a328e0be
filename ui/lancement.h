#pragma once
// Opening an application bundle as a new instance of this application, while
// this one still runs.

#include <giomm.h>

#include <functional>
#include <string>
#include <vector>

// Starts paquet's executable with the given arguments. This instance first
// gives up the application id on the session bus, so that the new process
// becomes the running instance instead of handing its launch over to us.
// fin(true) comes once the new process holds the id, or still runs a while
// later without it (at once after the start when there is no session bus);
// fin(false) when it could not be started or ended before that, and this
// instance then takes the id back. fin runs once, later, on the main loop.
void ouvrirNouvelleInstance(const Glib::RefPtr<Gio::Application>& application, const std::string& paquet,
                            const std::vector<std::string>& arguments, std::function<void(bool)> fin);
