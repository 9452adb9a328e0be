/*
 * Loads, stores and locks one user's login-item registrations. lireInscriptions accepts the
 * property list at lieu.inscriptions() only when it has Version 1 and an Inscriptions array of at
 * most inscriptionsMax dictionaries, each holding text Etiquette, Paquet and Plist values and a
 * boolean Active. ecrireInscriptions builds the same shape and replaces the file with mode 0600. A
 * writer holds the Fd from verrouillerInscriptions across its read, change and write, so two
 * writers cannot lose each other's change.
 */
#include "platform/lanceur/inscriptions.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "platform/lanceur/fichier.h"
#include "platform/plist.h"

namespace Lanceur {

namespace {

// This value is written into every file and required on reading. Any other value makes the file
// count as damaged rather than be read another way.
constexpr uint64_t versionFormat = 1;

}  // namespace

std::optional<std::vector<Inscription>> lireInscriptions(const Lieu& lieu, std::string* erreur) {
    const std::string chemin = lieu.inscriptions();
    std::string raison;
    int systeme = 0;
    auto contenu = lireFichier(chemin, fichierInscriptionsMax, &raison, &systeme);
    if (!contenu) {
        // Only a missing file means no registrations. Any other read failure is an error,
        // including a file over fichierInscriptionsMax (system error 0).
        if (systeme == ENOENT) return std::vector<Inscription>{};
        if (erreur) *erreur = "cannot read the registrations: " + raison;
        return std::nullopt;
    }
    auto abime = [&](const std::string& quoi) -> std::optional<std::vector<Inscription>> {
        if (erreur) *erreur = "the registrations file " + chemin + " is damaged (" + quoi + "); move it away to start afresh";
        return std::nullopt;
    };
    Proprietes::Plist racine = Proprietes::analyser(*contenu);
    if (!racine || plist_get_node_type(racine.get()) != PLIST_DICT) return abime("not a property list dictionary");
    plist_t version = plist_dict_get_item(racine.get(), "Version");
    uint64_t v = 0;
    if (!version || plist_get_node_type(version) != PLIST_UINT) return abime("no Version");
    plist_get_uint_val(version, &v);
    if (v != versionFormat) return abime("unknown Version " + std::to_string(v));
    plist_t liste = plist_dict_get_item(racine.get(), "Inscriptions");
    if (!liste || plist_get_node_type(liste) != PLIST_ARRAY) return abime("no Inscriptions array");
    uint32_t n = plist_array_get_size(liste);
    // The count is checked before any entry is copied, so a damaged file cannot make the loop
    // build more than inscriptionsMax entries.
    if (n > inscriptionsMax) return abime("more than " + std::to_string(inscriptionsMax) + " registrations");
    std::vector<Inscription> resultat;
    for (uint32_t i = 0; i < n; ++i) {
        plist_t e = plist_array_get_item(liste, i);
        if (!e || plist_get_node_type(e) != PLIST_DICT) return abime("an entry is not a dictionary");
        auto etiquette = Proprietes::texte(plist_dict_get_item(e, "Etiquette"));
        auto paquet = Proprietes::texte(plist_dict_get_item(e, "Paquet"));
        auto plist = Proprietes::texte(plist_dict_get_item(e, "Plist"));
        auto active = Proprietes::booleen(plist_dict_get_item(e, "Active"));
        // One bad entry refuses the whole file instead of dropping that entry, so a later write
        // cannot silently lose it.
        if (!etiquette || !paquet || !plist || !active) return abime("an entry lacks a field");
        resultat.push_back(Inscription{*etiquette, *paquet, *plist, *active});
    }
    return resultat;
}

bool ecrireInscriptions(const Lieu& lieu, const std::vector<Inscription>& inscriptions, std::string* erreur) {
    // This is the same count cap the reader applies, so the writer never produces a list the
    // reader would refuse for its length.
    if (inscriptions.size() > inscriptionsMax) {
        if (erreur) *erreur = "more than " + std::to_string(inscriptionsMax) + " registrations";
        return false;
    }
    // plist_dict_set_item and plist_array_append_item take ownership of the new nodes, so only
    // racine is freed, by its Plist holder.
    Proprietes::Plist racine(plist_new_dict());
    plist_dict_set_item(racine.get(), "Version", plist_new_uint(versionFormat));
    plist_t liste = plist_new_array();
    for (const Inscription& i : inscriptions) {
        plist_t e = plist_new_dict();
        plist_dict_set_item(e, "Etiquette", plist_new_string(i.etiquette.c_str()));
        plist_dict_set_item(e, "Paquet", plist_new_string(i.paquet.c_str()));
        plist_dict_set_item(e, "Plist", plist_new_string(i.plist.c_str()));
        plist_dict_set_item(e, "Active", plist_new_bool(i.active));
        plist_array_append_item(liste, e);
    }
    plist_dict_set_item(racine.get(), "Inscriptions", liste);
    return remplacerFichier(lieu.inscriptions(), Proprietes::enXml(racine.get()), 0600, erreur);
}

Fd verrouillerInscriptions(const Lieu& lieu, std::string* erreur) {
    const std::string chemin = lieu.verrouInscriptions();
    // The lock uses its own file because the registrations file is replaced by rename, and a lock
    // taken on it would stay on the old file.
    Fd fd(::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600));
    if (!fd) {
        if (erreur) *erreur = "cannot open " + chemin + ": " + std::strerror(errno);
        return Fd();
    }
    int r;
    // flock waits until no other descriptor holds the lock. An interrupting signal only restarts
    // the wait.
    do r = ::flock(fd.get(), LOCK_EX);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        if (erreur) *erreur = "cannot lock " + chemin + ": " + std::strerror(errno);
        return Fd();
    }
    return fd;
}

}  // namespace Lanceur
