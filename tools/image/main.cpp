// orvane-image: attaches a signed squashfs update image read-only and
// detaches it again, with the arguments and the property-list output that
// the updater expects of a disk-image tool.
//
//   orvane-image attach [-nobrowse] [-readonly] [-noautoopen] -mountrandom DIR [-plist] IMAGE
//   orvane-image detach PATH [-quiet] [-force]
//
// Exit status: 0 done, 1 failed (reason on standard error), 2 wrong usage.
// The image's signature is not checked here: the caller checks it before
// asking for an attach.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/plist.h"
#include "tools/image/attache.h"

namespace {

constexpr int sortieEchec = 1;
constexpr int sortieUsage = 2;

int usage(const char* message) {
    std::fprintf(stderr, "orvane-image: %s\n", message);
    std::fprintf(stderr,
                 "usage: orvane-image attach [-nobrowse] [-readonly] [-noautoopen] -mountrandom DIR [-plist] IMAGE\n"
                 "       orvane-image detach PATH [-quiet] [-force]\n");
    return sortieUsage;
}

const char* nomMethode(Image::Methode m) {
    switch (m) {
        case Image::Methode::fuse: return "fuse";
        case Image::Methode::boucle: return "loop";
        case Image::Methode::extraction: return "extraction";
    }
    return "?";
}

std::string plist(const Image::Attache& a) {
    Proprietes::Plist racine(plist_new_dict());
    plist_t entite = plist_new_dict();
    plist_dict_set_item(entite, "content-hint", plist_new_string("squashfs"));
    plist_dict_set_item(entite, "dev-entry", plist_new_string(a.source.c_str()));
    plist_dict_set_item(entite, "mount-point", plist_new_string(a.point.c_str()));
    plist_dict_set_item(entite, "attach-method", plist_new_string(nomMethode(a.methode)));
    plist_t entites = plist_new_array();
    plist_array_append_item(entites, entite);
    plist_dict_set_item(racine.get(), "system-entities", entites);
    return Proprietes::enXml(racine.get());
}

int attacher(int argc, char** argv) {
    bool enPlist = false;
    std::string dossier, image;
    for (int i = 2; i < argc; ++i) {
        std::string_view mot = argv[i];
        if (mot == "-nobrowse" || mot == "-readonly" || mot == "-noautoopen") continue;  // always so here
        if (mot == "-plist") {
            enPlist = true;
        } else if (mot == "-mountrandom") {
            if (i + 1 >= argc || !dossier.empty()) return usage("-mountrandom needs one folder");
            dossier = argv[++i];
        } else if (mot.starts_with("-") || !image.empty()) {
            return usage("unknown argument");
        } else {
            image = mot;
        }
    }
    if (dossier.empty() || image.empty()) return usage("attach needs -mountrandom DIR and an image");
    auto a = Image::attacher(image, dossier);
    if (!a) {
        std::fprintf(stderr, "orvane-image: %s: cannot attach\n", image.c_str());
        return sortieEchec;
    }
    std::string sortie = enPlist ? plist(*a) : a->point + "\n";
    std::fwrite(sortie.data(), 1, sortie.size(), stdout);
    if (std::fflush(stdout) == 0) return 0;
    // Whoever asked never learns where the image is, so cannot detach it.
    Image::detacher(a->point, true);
    return sortieEchec;
}

int detacher(int argc, char** argv) {
    bool silence = false, force = false;
    std::string point;
    for (int i = 2; i < argc; ++i) {
        std::string_view mot = argv[i];
        if (mot == "-quiet") {
            silence = true;
        } else if (mot == "-force") {
            force = true;
        } else if (mot.starts_with("-") || !point.empty()) {
            return usage("unknown argument");
        } else {
            point = mot;
        }
    }
    if (point.empty()) return usage("detach needs a path");
    if (auto erreur = Image::detacher(point, force)) {
        std::fprintf(stderr, "orvane-image: %s\n", erreur->c_str());
        return sortieEchec;
    }
    if (!silence) std::printf("\"%s\" detached.\n", point.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("missing verb");
    std::string_view verbe = argv[1];
    if (verbe == "attach") return attacher(argc, argv);
    if (verbe == "detach") return detacher(argc, argv);
    return usage("unknown verb");
}
