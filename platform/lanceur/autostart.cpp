/*
 * Builds and maintains the desktop entry that makes the session start a given program.
 * installerAutostart escapes the program path into an Exec value, makes the autostart folder,
 * renders the whole entry, and writes it only when the file on disk differs. retirerAutostart
 * deletes that same path. Both locate the file through dossierAutostart, so they follow
 * XDG_CONFIG_HOME identically.
 */
#include "platform/lanceur/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dossier.h"
#include "platform/lanceur/fichier.h"
#include "platform/lanceur/lieu.h"

namespace Lanceur {

namespace {

// Read limit for the existing entry when comparing it; if the read yields nothing, the entry is
// simply rewritten.
constexpr size_t entreeMax = 64 * 1024;

}  // namespace

std::optional<std::string> valeurExec(std::string_view programme) {
    // Inside the double quotes these four take a backslash; then the whole
    // value is a desktop-entry string, where each backslash is doubled; and
    // '%' starts a field code unless doubled.
    std::string cite = "\"";
    for (char c : programme) {
        // Bytes 0x00–0x1f and DEL cannot be quoted in an entry, so the whole path is refused
        // rather than altered.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        if (c == '"' || c == '`' || c == '$' || c == '\\') cite += '\\';
        cite += c;
    }
    cite += '"';
    std::string valeur;
    for (char c : cite) {
        // Second escaping layer over the quoted form: /a"b%c becomes "/a\"b%c" after the first
        // loop, then "/a\\"b%%c" here.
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
    // A relative or empty XDG_CONFIG_HOME is ignored, falling back to the home folder.
    std::string config = xdg && xdg[0] == '/' ? std::string(xdg) : dossierPersonnel() + "/.config";
    return config + "/autostart";
}

std::string cheminAutostart() { return dossierAutostart() + "/" + std::string(nomEntreeAutostart); }

bool installerAutostart(const std::string& programme, std::string* chemin, std::string* erreur) {
    auto exec = valeurExec(programme);
    if (!exec) {
        if (erreur) *erreur = "the path " + programme + " holds a control character; a desktop entry cannot name it";
        return false;
    }
    const std::string dossier = dossierAutostart();
    if (int e = creerDossiers(dossier, 0700); e != 0) {
        if (erreur) *erreur = "cannot create the folder " + dossier + ": " + std::strerror(e);
        return false;
    }
    const std::string fichier = cheminAutostart();
    if (chemin) *chemin = fichier;
    const std::string voulue = entreeAutostart(*exec);
    // Leaves an identical entry untouched, so repeated installs of the same path never rewrite the
    // file.
    if (auto actuelle = lireFichier(fichier, entreeMax, nullptr); actuelle && *actuelle == voulue) return true;
    return remplacerFichier(fichier, voulue, 0644, erreur);
}

std::optional<std::string> retirerAutostart() {
    const std::string fichier = cheminAutostart();
    // ENOENT counts as success, so removing twice is harmless.
    if (::unlink(fichier.c_str()) != 0 && errno != ENOENT)
        return "cannot remove " + fichier + ": " + std::strerror(errno);
    return std::nullopt;
}

}  // namespace Lanceur
