#pragma once
// Values shared by the relay service, the window application and the updater,
// and the program's single log channel.
//
// Failures in app/ are plain values, never exceptions: std::optional where
// "nothing" is the whole story (no bundle, no reply), an errno int, 0 for
// success, where the system's reason matters to the caller (connecterUnix),
// and bool for all-or-nothing writes. The caller decides what to report.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace Commun {

inline constexpr std::string_view groupe = "QK7H4Z2M9W.com.quaderlin.orvane";
inline constexpr std::string_view equipe = "QK7H4Z2M9W";
inline constexpr std::string_view nomSocket = "agent.sock";
inline constexpr std::string_view nomVerrou = "agent.lock";
inline constexpr std::string_view protocole = "ORVANE-AGENT/";
inline constexpr std::string_view versionProtocole = "1";
inline constexpr std::int64_t ligneMax = 2048;
inline constexpr std::int64_t cheminSocketMax = 103;
inline constexpr std::int32_t delaiLigneMs = 3000;
inline constexpr std::int64_t connexionsMax = 256;
inline constexpr std::uint64_t descripteursMax = 1024;
inline constexpr std::string_view buildMinOrvane = "142";
inline constexpr std::string_view identifiant = "com.quaderlin.orvane.agent";
inline constexpr std::string_view etiquetteService = identifiant;
inline constexpr std::string_view plistService = "com.quaderlin.orvane.agent.plist";
inline constexpr std::string_view schemaUrl = "orvane-agent";
// Host of the distribution web site, fixed by the build.
extern const std::string_view siteHost;
// The page where a user can download the program by hand.
std::string urlTelechargement();

// The user's home folder from the user database, else the platform's.
std::string dossierPersonnel();
// The folder shared with the main application, computed from the home alone.
std::string dossierGroupeRelease();
// The same folder, made with its missing parents (0700) when it is not there,
// as asking the platform for a group's container does.
std::string dossierGroupe();
std::string cheminSocket();
std::string cheminVerrou();

// CFBundleShortVersionString of the running bundle, read anew at each call;
// "0" outside a bundle or when the key is missing or not a text.
std::string version();

// ---- log channel ---------------------------------------------------------

enum class Niveau { defaut, erreur, debug };

// One typed argument of a log message.
struct ArgJournal {
    enum class Sorte { signe, nonSigne, texte } sorte;
    long long signe = 0;
    unsigned long long nonSigne = 0;
    std::string_view texte;

    ArgJournal(int v) : sorte(Sorte::signe), signe(v) {}
    ArgJournal(long v) : sorte(Sorte::signe), signe(v) {}
    ArgJournal(long long v) : sorte(Sorte::signe), signe(v) {}
    ArgJournal(unsigned char v) : sorte(Sorte::nonSigne), nonSigne(v) {}
    ArgJournal(unsigned v) : sorte(Sorte::nonSigne), nonSigne(v) {}
    ArgJournal(unsigned long v) : sorte(Sorte::nonSigne), nonSigne(v) {}
    ArgJournal(unsigned long long v) : sorte(Sorte::nonSigne), nonSigne(v) {}
    ArgJournal(std::string_view v) : sorte(Sorte::texte), texte(v) {}
    ArgJournal(const std::string& v) : sorte(Sorte::texte), texte(v) {}
    ArgJournal(const char* v) : sorte(Sorte::texte), texte(v ? v : "") {}
};

// Expands a format in the system log's syntax: %d %ld %hhu %u %lu %s,
// %{public}s (shown) and %{private}s (always "<private>": nobody reading the
// log here is privileged to see paths), %%. A missing argument prints "?".
std::string formater(std::string_view format, std::span<const ArgJournal> args);

// The program's single log channel (subsystem "com.quaderlin.orvane.agent",
// category "relais"): the journal when its socket exists, else one line per
// message on standard error. Safe from any thread; one write per message.
class Journal {
public:
    void ecrire(Niveau niveau, std::string_view format, std::initializer_list<ArgJournal> args = {}) const;

private:
    friend const Journal& journal();
    Journal();
    bool versJournal_;
};

// Created once, on first use, from whichever thread gets there first.
const Journal& journal();

}  // namespace Commun
