#include "platform/lanceur/element.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/lanceur/definition.h"
#include "platform/lanceur/inscriptions.h"
#include "platform/lanceur/protocole.h"

namespace Lanceur {

namespace {

std::optional<std::string> resoudre(const std::string& chemin, std::string* erreur = nullptr) {
    char* r = ::realpath(chemin.c_str(), nullptr);
    if (!r) {
        if (erreur) *erreur = std::strerror(errno);
        return std::nullopt;
    }
    std::string resolu(r);
    std::free(r);
    return resolu;
}

// The registrations changed: a running supervisor acts on them now; without
// one they wait for its next start.
void prevenir(const Lieu& lieu) {
    std::string reponse;
    demander(lieu, demandeRelire, &reponse, nullptr);
}

std::string messageDesactive(const std::string& etiquette) {
    return "the login item " + etiquette +
           " is switched off by the user in the launch service; switch it on with: orvane-lanceur enable " + etiquette;
}

// What a change makes of the registrations read under their lock.
struct Changement {
    bool ecrire = false;    // write them back
    bool prevenir = true;   // tell the supervisor once the lock is released
    std::optional<std::string> reponse;  // the caller's answer
};

Changement ecrites(std::optional<std::string> reponse = std::nullopt) {
    return {.ecrire = true, .prevenir = true, .reponse = std::move(reponse)};
}

// Nothing changed and nobody told: only the answer goes back.
Changement refus(std::string raison) { return {.ecrire = false, .prevenir = false, .reponse = std::move(raison)}; }

// One read-modify-write cycle of the registrations, under their lock; the
// supervisor hears of it only after the lock is released, so that it can
// read them at once. Failing to prepare, lock, read or write is the answer.
std::optional<std::string> modifier(const Lieu& lieu,
                                    const std::function<Changement(std::vector<Inscription>&)>& changer) {
    std::string erreur;
    if (!preparer(lieu, &erreur)) return erreur;
    Fd verrou = verrouillerInscriptions(lieu, &erreur);
    if (!verrou) return erreur;
    auto inscriptions = lireInscriptions(lieu, &erreur);
    if (!inscriptions) return erreur;
    Changement c = changer(*inscriptions);
    if (c.ecrire && !ecrireInscriptions(lieu, *inscriptions, &erreur)) return erreur;
    verrou.reset();
    if (c.prevenir) prevenir(lieu);
    return c.reponse;
}

}  // namespace

Statut statut(const std::string& paquet, std::string_view plist, const Lieu& lieu) {
    auto reel = resoudre(paquet);
    if (!reel) return Statut::introuvable;
    auto d = lireDefinition(*reel, plist, nullptr);
    if (!d) return Statut::introuvable;
    auto inscriptions = lireInscriptions(lieu, nullptr);
    if (!inscriptions) return Statut::nonInscrit;
    for (const Inscription& i : *inscriptions)
        if (i.etiquette == d->etiquette && i.paquet == *reel && i.plist == plist)
            return i.active ? Statut::active : Statut::approbation;
    return Statut::nonInscrit;
}

std::optional<std::string> enregistrer(const std::string& paquet, std::string_view plist, const Lieu& lieu) {
    std::string erreur;
    auto reel = resoudre(paquet, &erreur);
    if (!reel) return "the application bundle " + paquet + " cannot be found: " + erreur;
    auto d = lireDefinition(*reel, plist, &erreur);
    if (!d) return erreur;
    const std::string nomPlist(plist);
    return modifier(lieu, [&](std::vector<Inscription>& inscriptions) -> Changement {
        auto it = std::find_if(inscriptions.begin(), inscriptions.end(),
                               [&](const Inscription& i) { return i.etiquette == d->etiquette; });
        if (it == inscriptions.end()) {
            inscriptions.push_back(Inscription{d->etiquette, *reel, nomPlist, true});
            return ecrites();
        }
        if (it->paquet == *reel && it->plist == nomPlist)
            return it->active ? Changement{} : refus(messageDesactive(d->etiquette));
        // Another copy of the application held the label: this one takes it
        // over, but the user's choice to switch it off stands.
        it->paquet = *reel;
        it->plist = nomPlist;
        if (!it->active) return ecrites(messageDesactive(d->etiquette));
        return ecrites();
    });
}

std::optional<std::string> desenregistrer(const std::string& paquet, std::string_view plist, const Lieu& lieu) {
    // The bundle may already be gone: match the path as given too.
    const std::string reel = resoudre(paquet).value_or(paquet);
    return modifier(lieu, [&](std::vector<Inscription>& inscriptions) -> Changement {
        const size_t avant = inscriptions.size();
        std::erase_if(inscriptions, [&](const Inscription& i) {
            return (i.paquet == reel || i.paquet == paquet) && i.plist == plist;
        });
        if (inscriptions.size() == avant)
            return refus("no login item is registered for " + std::string(plist) + " in " + paquet);
        return ecrites();
    });
}

std::optional<std::string> basculer(std::string_view etiquette, bool active, const Lieu& lieu) {
    return modifier(lieu, [&](std::vector<Inscription>& inscriptions) -> Changement {
        auto it = std::find_if(inscriptions.begin(), inscriptions.end(),
                               [&](const Inscription& i) { return i.etiquette == etiquette; });
        if (it == inscriptions.end()) return refus("no login item is labelled " + std::string(etiquette));
        if (it->active == active) return Changement{};
        it->active = active;
        return ecrites();
    });
}

std::string liste(const Lieu& lieu, std::string* erreur) {
    std::string reponse, raison;
    std::string etat = "supervisor not running";
    switch (demander(lieu, demandeListe, &reponse, &raison)) {
        case Joignable::oui:
            if (reponse.starts_with("OK\n")) return reponse.substr(3);
            if (erreur) *erreur = reponse.starts_with("ERR ") ? reponse.substr(4) : reponse;
            return {};
        case Joignable::echec: etat = "supervisor not answering: " + raison; break;
        case Joignable::absent: break;
    }
    auto inscriptions = lireInscriptions(lieu, &raison);
    if (!inscriptions) {
        if (erreur) *erreur = raison;
        return {};
    }
    std::string texte;
    for (const Inscription& i : *inscriptions) texte += ligneListe(i.etiquette, i.active, etat, i.paquet);
    return texte;
}

std::string ouvrirReglages(const Lieu& lieu) {
    std::string erreur;
    std::string lignes = liste(lieu, &erreur);
    std::string texte = "Login items of the launch service (" + lieu.dossier + "):\n";
    if (!erreur.empty())
        texte += "  " + erreur + "\n";
    else if (lignes.empty())
        texte += "  none\n";
    else
        texte += lignes;
    texte += "Switch an item on with: orvane-lanceur enable LABEL\n";
    return texte;
}

}  // namespace Lanceur
