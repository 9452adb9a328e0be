#pragma once
// What an update run reports: its progress steps, its one outcome, and why it
// failed. Plain values with no reference to files, transfers or queues, so
// they can be made on one thread and delivered on another.

#include <optional>
#include <string>

namespace MiseAJour {

// Reported in this order, each only as far as a run gets.
enum class Etape {
    telechargement,  // the location can be replaced; the download starts
    verification,    // the image is on disk and about to be checked
    installation,    // every check passed; the bundle is about to be replaced
};

// Why a run failed.
struct Echec {
    enum class Cas {
        reseau,        // transfer or local file failure; `texte` says what
        serveur,       // no usable 200 answer from an allowed address; `statut` holds the HTTP status
        installation,  // staging or replacing the bundle failed; `texte` says why
        emplacement,   // the installed bundle cannot be replaced where it is
        signature,     // the image or the application in it is not signed as required
        contenu,       // size, mount, bundle, identifier or version not acceptable
    };

    Cas cas = Cas::contenu;
    std::string texte;  // reseau and installation: ready to show
    long statut = 0;    // serveur: the HTTP status code

    static Echec reseau(std::string texte) { return {Cas::reseau, std::move(texte), 0}; }
    static Echec serveur(long statut) { return {Cas::serveur, {}, statut}; }
    static Echec installation(std::string texte) { return {Cas::installation, std::move(texte), 0}; }
    static Echec emplacement() { return {Cas::emplacement, {}, 0}; }
    static Echec signature() { return {Cas::signature, {}, 0}; }
    static Echec contenu() { return {Cas::contenu, {}, 0}; }

    bool operator==(const Echec&) const = default;
};

// The single outcome of a run.
struct Issue {
    enum class Cas {
        aJour,      // the image is valid but not newer; nothing changed. `version`: the image's
        installee,  // the bundle was replaced. `version`: the one installed
        echec,      // nothing was installed. `cause` says why
    };

    Cas cas = Cas::echec;
    std::string version;
    std::optional<Echec> cause;

    static Issue aJour(std::string version) { return {Cas::aJour, std::move(version), std::nullopt}; }
    static Issue installee(std::string version) { return {Cas::installee, std::move(version), std::nullopt}; }
    static Issue echec(Echec cause) { return {Cas::echec, {}, std::move(cause)}; }

    bool operator==(const Issue&) const = default;
};

// Short readable forms, for test failures and debugging.
std::string decrire(Etape etape);
std::string decrire(const Echec& echec);
std::string decrire(const Issue& issue);

}  // namespace MiseAJour
