/*
 * Builds the desktop entry that starts this program with the session and writes it.
 * installerAutostart finds the running executable, turns its path into an Exec value with
 * valeurExec, creates the config folder and then its autostart folder, and writes the entry
 * through remplacerFichier. Each failure puts a reason in *erreur, when given, and returns false.
 */
#include "tools/lanceur/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/lanceur/fichier.h"
#include "platform/paquet.h"
#include "platform/lanceur/lieu.h"

namespace Lanceur {

std::optional<std::string> valeurExec(std::string_view programme) {
    // Inside the double quotes these four take a backslash; then the whole
    // value is a desktop-entry string, where each backslash is doubled; and
    // '%' starts a field code unless doubled.
    std::string cite = "\"";
    for (char c : programme) {
        // A control byte or DEL rejects the whole path rather than being escaped.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        if (c == '"' || c == '`' || c == '$' || c == '\\') cite += '\\';
        cite += c;
    }
    cite += '"';
    std::string valeur;
    // The second pass also doubles the backslashes added above: the path /a"b becomes "/a\"b",
    // then "/a\\"b"; a % becomes %%.
    for (char c : cite) {
        if (c == '\\')
            valeur += "\\\\";
        else if (c == '%')
            valeur += "%%";
        else
            valeur += c;
    }
    return valeur;
}

std::string entreeAutostart(std::string_view exec) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvane launch service\n"
           "Comment=Runs the login items registered for this user\n"
           "Exec=" +
           std::string(exec) +
           "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string dossierAutostart() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An unset, empty or relative XDG_CONFIG_HOME falls back to the home folder's .config.
    std::string config = xdg && xdg[0] == '/' ? std::string(xdg) : dossierPersonnel() + "/.config";
    return config + "/autostart";
}

bool installerAutostart(std::string* chemin, std::string* erreur) {
    auto programme = Paquet::executable();
    if (!programme) {
        if (erreur) *erreur = std::string("cannot find this program's path: ") + std::strerror(errno);
        return false;
    }
    auto exec = valeurExec(*programme);
    if (!exec) {
        if (erreur) *erreur = "this program's path holds a control character; a desktop entry cannot name it";
        return false;
    }
    const std::string dossier = dossierAutostart();
    // dossier always ends in /autostart, so this cuts it back to the config folder; both are made
    // in that order, and a folder that already exists is accepted as it is.
    const std::string config = dossier.substr(0, dossier.rfind('/'));
    for (const std::string& d : {config, dossier}) {
        if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) {
            if (erreur) *erreur = "cannot create the folder " + d + ": " + std::strerror(errno);
            return false;
        }
    }
    const std::string fichier = dossier + "/" + std::string(nomEntreeAutostart);
    if (!remplacerFichier(fichier, entreeAutostart(*exec), 0644, erreur)) return false;
    if (chemin) *chemin = fichier;
    return true;
}

}  // namespace Lanceur
