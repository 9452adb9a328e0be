#include "ui/entree_bureau.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/dossier.h"
#include "platform/lanceur/autostart.h"
#include "platform/lanceur/fichier.h"

namespace EntreeBureau {

namespace {

constexpr size_t entreeMax = 64 * 1024;

struct LibererObjet {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using AppInfo = std::unique_ptr<GAppInfo, LibererObjet>;

std::string dossier() { return std::string(g_get_user_data_dir()) + "/applications"; }
std::string chemin() { return dossier() + "/" + identifiant; }

// A desktop-entry string value: backslashes doubled, no control character.
std::optional<std::string> chaine(const std::string& valeur) {
    std::string r;
    for (char c : valeur) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        if (c == '\\') r += '\\';
        r += c;
    }
    return r;
}

bool estLaNotre(GAppInfo* info) {
    const char* id = info ? g_app_info_get_id(info) : nullptr;
    return id && std::strcmp(id, identifiant) == 0;
}

AppInfo parDefaut() { return AppInfo(g_app_info_get_default_for_type(typeSchema, FALSE)); }

void rafraichirBase() {
    gchar* outil = g_find_program_in_path("update-desktop-database");
    if (!outil) return;
    const std::string d = dossier();
    gchar* argv[] = {outil, const_cast<gchar*>(d.c_str()), nullptr};
    // Its failure leaves the entry itself usable.
    (void)g_spawn_sync(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr);
    g_free(outil);
}

std::optional<std::string> messageGio(const char* quoi, GError* erreur) {
    std::string m = std::string(quoi) + ": " + (erreur ? erreur->message : "unknown error");
    g_clear_error(&erreur);
    return m;
}

}  // namespace

std::optional<std::string> texte(const std::string& paquet) {
    auto exec = Lanceur::valeurExec(paquet + "/Contents/MacOS/Orvane Agent");
    auto icone = chaine(paquet + "/Contents/Resources/orvane-agent.svg");
    if (!exec || !icone) return std::nullopt;
    // The desktop looks for the program named by Exec before it turns "%%"
    // into "%", and drops an entry whose program it cannot find: a path with
    // a percent sign goes to env as an argument, where it is expanded.
    if (paquet.find('%') != std::string::npos) exec = "env " + *exec;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.5\n"
           "Name=Orvane Agent\n"
           "Comment=Lets Orvane use the SSH keys of other agents\n"
           "Exec=" + *exec + " %u\n"
           "Icon=" + *icone + "\n"
           "Terminal=false\n"
           "Categories=Utility;Security;\n"
           "MimeType=x-scheme-handler/orvane-agent;\n"
           "StartupNotify=true\n";
}

std::optional<std::string> installer(const std::string& paquet) {
    auto voulu = texte(paquet);
    if (!voulu) return "the bundle path " + paquet + " holds a control character; a desktop entry cannot name it";
    bool change = false;
    if (auto actuel = Lanceur::lireFichier(chemin(), entreeMax, nullptr); !actuel || *actuel != *voulu) {
        if (int e = creerDossiers(dossier(), 0700); e != 0)
            return "cannot create the folder " + dossier() + ": " + std::strerror(e);
        std::string erreur;
        if (!Lanceur::remplacerFichier(chemin(), *voulu, 0644, &erreur)) return erreur;
        change = true;
    }
    if (change) rafraichirBase();
    if (estLaNotre(parDefaut().get())) return std::nullopt;
    // By its id, so that the association names the entry itself (an entry
    // read from a file would be saved again under a made-up name).
    AppInfo info(G_APP_INFO(g_desktop_app_info_new(identifiant)));
    if (!info) return "the desktop does not know the entry " + chemin() + " yet";
    GError* erreur = nullptr;
    if (!g_app_info_set_as_default_for_type(info.get(), typeSchema, &erreur))
        return messageGio("cannot make the entry the handler of orvane-agent addresses", erreur);
    return std::nullopt;
}

std::optional<std::string> retirer() {
    std::optional<std::string> resultat;
    if (estLaNotre(parDefaut().get())) g_app_info_reset_type_associations(typeSchema);
    if (::unlink(chemin().c_str()) != 0 && errno != ENOENT)
        resultat = "cannot remove " + chemin() + ": " + std::strerror(errno);
    else
        rafraichirBase();
    return resultat;
}

}  // namespace EntreeBureau
