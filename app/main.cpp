// Entry point of both roles: the relay service ("--service") and the window.

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "app/modes.h"
#include "platform/paquet.h"
#include "relay/service.h"

namespace {

// The window lives in a module of the bundle, so the relay never maps the
// toolkit: only window mode loads it.
constexpr const char* moduleFenetre = "Contents/Frameworks/libOrvaneAgentFenetre.so";
constexpr const char* entreeFenetre = "orvane_fenetre_principal";

int lancerFenetre(int argc, char** argv) {
    auto paquet = Paquet::principal();
    if (!paquet) {
        std::fprintf(stderr, "Orvane Agent: the window needs the application bundle (Contents/MacOS)\n");
        return 1;
    }
    const std::string chemin = *paquet + "/" + moduleFenetre;
    void* module = ::dlopen(chemin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "Orvane Agent: cannot load the window module: %s\n", ::dlerror());
        return 1;
    }
    using Entree = int (*)(int, char**);
    auto entree = reinterpret_cast<Entree>(::dlsym(module, entreeFenetre));
    if (!entree) {
        std::fprintf(stderr, "Orvane Agent: the window module has no entry point\n");
        return 1;
    }
    return entree(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    if (modeService(argc, argv)) Service::lancer();
    return lancerFenetre(argc, argv);
}
