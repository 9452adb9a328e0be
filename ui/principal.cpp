// Entry of the window module, loaded by the executable in window mode only.

#include <gtkmm.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/commun.h"
#include "platform/paquet.h"
#include "ui/interface.h"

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
    Interface interface(application, *paquet, apresMaj);
    auto arguments = argumentsBoucle(argc, argv);
    return application->run(int(arguments.size()) - 1, arguments.data());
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
