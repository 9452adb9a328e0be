/*
 * Computes the program's shared paths and version, and carries its log channel. The home folder
 * anchors the group folder, and the socket and lock paths are built inside that folder after each
 * call has tried to create it. Log messages are expanded by formater from typed arguments.
 * Journal::ecrire then writes each one whole, either to the systemd journal or to standard error,
 * a choice made once when the single Journal is built.
 */
#include "app/commun.h"

#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include "app/socket.h"
#include "platform/dossier.h"
#include "platform/paquet.h"

#ifndef ORVANE_SITE_HOST
#define ORVANE_SITE_HOST "orvane.quaderlin.com"
#endif

namespace Commun {

const std::string_view siteHost = ORVANE_SITE_HOST;

std::string urlTelechargement() { return "https://" + std::string(siteHost) + "/agent"; }

std::string dossierPersonnel() {
    // getpwuid_r: the relay calls this from several threads.
    passwd pw{};
    passwd* res = nullptr;
    // A fixed 16384-byte buffer holds the record's strings. If getpwuid_r fails, for example with
    // ERANGE on a larger record, or finds no entry, HOME is tried next.
    std::vector<char> tampon(16384);
    if (getpwuid_r(getuid(), &pw, tampon.data(), tampon.size(), &res) == 0 && res && res->pw_dir &&
        res->pw_dir[0] != '\0')
        return res->pw_dir;
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return home;
    return "/";
}

std::string dossierGroupeRelease() {
    return dossierPersonnel() + "/Library/Group Containers/" + std::string(groupe);
}

std::string dossierGroupe() {
    // Asking for the group's container makes it, as the platform's own call
    // does: nothing else creates it, and a new account has no ~/Library.
    std::string dossier = dossierGroupeRelease();
    (void)creerDossiers(dossier, 0700);
    return dossier;
}

std::string cheminSocket() { return dossierGroupe() + "/" + std::string(nomSocket); }

std::string cheminVerrou() { return dossierGroupe() + "/" + std::string(nomVerrou); }

std::string version() {
    auto paquet = Paquet::principal();
    if (!paquet) return "0";
    auto v = Paquet::infoChaine(*paquet, "CFBundleShortVersionString");
    return v ? *v : "0";
}

// ---- log channel ---------------------------------------------------------

std::string formater(std::string_view f, std::span<const ArgJournal> args) {
    std::string out;
    out.reserve(f.size() + 32);
    size_t suivant = 0;
    // Arguments are taken strictly in order, even by %{private}s, and null is returned once they
    // run out.
    auto prendre = [&]() -> const ArgJournal* { return suivant < args.size() ? &args[suivant++] : nullptr; };
    // The conversion letter is never checked against the argument: %d given a text prints the
    // text, and %s given 5 prints 5.
    auto nombre = [&](const ArgJournal* a) {
        if (!a) return std::string("?");
        switch (a->sorte) {
            case ArgJournal::Sorte::signe: return std::to_string(a->signe);
            case ArgJournal::Sorte::nonSigne: return std::to_string(a->nonSigne);
            case ArgJournal::Sorte::texte: return std::string(a->texte);
        }
        return std::string("?");
    };
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') {
            out += f[i];
            continue;
        }
        std::string_view reste = f.substr(i + 1);
        if (reste.starts_with("%")) {
            out += '%';
            i += 1;
        } else if (reste.starts_with("{public}s")) {
            out += nombre(prendre());
            i += 9;
        } else if (reste.starts_with("{private}s")) {
            prendre();
            out += "<private>";
            i += 10;
        } else {
            // Length modifiers only say how wide the caller's value is.
            size_t j = 0;
            while (j < reste.size() && (reste[j] == 'l' || reste[j] == 'h')) ++j;
            if (j < reste.size() && (reste[j] == 'd' || reste[j] == 'u' || reste[j] == 's')) {
                out += nombre(prendre());
                i += j + 1;
            } else {
                // An unknown conversion such as %x keeps the % and copies the x as plain text,
                // taking no argument.
                out += '%';
            }
        }
    }
    return out;
}

Journal::Journal() {
    struct stat st{};
    // Checked once per process; a socket that appears or vanishes later does not change the
    // choice.
    versJournal_ = ::stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode);
}

const Journal& journal() {
    static const Journal j;  // thread-safe one-time construction
    return j;
}

void Journal::ecrire(Niveau niveau, std::string_view format, std::initializer_list<ArgJournal> args) const {
    std::string message = formater(format, std::span<const ArgJournal>(args.begin(), args.size()));
    if (versJournal_) {
        int prio = niveau == Niveau::erreur ? LOG_ERR : niveau == Niveau::debug ? LOG_DEBUG : LOG_NOTICE;
        // Fields are printf-style pairs ended by a null pointer. %.*s with an explicit length is
        // needed because identifiant is a string_view with no terminating zero.
        sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", prio, "SYSLOG_IDENTIFIER=orvane-agent",
                        "ORVANE_SUBSYSTEM=%.*s", int(identifiant.size()), identifiant.data(),
                        "ORVANE_CATEGORY=relais", nullptr);
        return;
    }
    message += '\n';
    // One buffer per message so lines of concurrent threads never interleave.
    ecrireTout(STDERR_FILENO, std::string_view(message));
}

}  // namespace Commun
