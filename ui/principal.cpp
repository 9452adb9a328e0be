// Entry of the window module, loaded by the executable in window mode only.

#include <glib-unix.h>
#include <gtkmm.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/commun.h"
#include "platform/paquet.h"
#include "ui/interface.h"
#include "update/mise_a_jour.h"

namespace {

// The toolkit reads its own options from the command line and refuses the
// ones it does not know: it gets the program name and the addresses to open,
// nothing else.
std::vector<char*> argumentsBoucle(int argc, char** argv) {
    std::vector<char*> gardes;
    for (int i = 0; i < argc; ++i)
        if (i == 0 || (argv[i] && g_uri_is_valid(argv[i], G_URI_FLAGS_NONE, nullptr))) gardes.push_back(argv[i]);
    gardes.push_back(nullptr);
    return gardes;
}

// A request to end (a log-out, kill's default, a terminal's ^C or hang-up)
// ends the loop as the OK button does, so that an update in progress is
// wound up the same way.
gboolean quitter(gpointer application) {
    static_cast<Gtk::Application*>(application)->quit();
    return G_SOURCE_CONTINUE;
}

int principal(int argc, char** argv) {
    if (!gtk_init_check()) {
        std::fprintf(stderr, "Orvane Agent: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY "
                             "names one that can be opened)\n");
        return 1;
    }
    auto paquet = Paquet::principal();
    if (!paquet) {
        std::fprintf(stderr, "Orvane Agent: the window needs the application bundle (Contents/MacOS)\n");
        return 1;
    }
    bool apresMaj = false;
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::string_view(argv[i]) == Interface::argumentApresMaj) apresMaj = true;
    // A copy relaunched after an update takes the place of the running one
    // instead of handing its launch over to it.
    auto drapeaux = Gio::Application::Flags::HANDLES_OPEN | Gio::Application::Flags::ALLOW_REPLACEMENT;
    if (apresMaj) drapeaux |= Gio::Application::Flags::REPLACE;
    auto application = Gtk::Application::create(std::string(Commun::identifiant), drapeaux);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, quitter, application.get());
    int statut;
    {
        Interface interface(application, *paquet, apresMaj);
        auto arguments = argumentsBoucle(argc, argv);
        statut = application->run(int(arguments.size()) - 1, arguments.data());
    }
    // The one rule of the window's exit: every thread of its own is stopped
    // and joined here, before any static object goes; whatever an update was
    // doing is wound up and said.
    for (const auto& bilan : MiseAJour::arreter()) std::fprintf(stderr, "Orvane Agent: %s\n", bilan.c_str());
    return statut;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int orvane_fenetre_principal(int argc, char** argv) {
    // Nothing thrown by the toolkit may cross into the executable's C entry.
    try {
        return principal(argc, argv);
    } catch (const Glib::Error& e) {
        std::fprintf(stderr, "Orvane Agent: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Orvane Agent: %s\n", e.what());
    }
    return 1;
}
