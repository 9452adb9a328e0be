#include "ui/element_connexion.h"

#include "platform/lanceur/demarrage.h"
#include "platform/lanceur/element.h"

ElementConnexion::ElementConnexion(std::string paquet, std::string plist)
    : paquet_(std::move(paquet)), plist_(std::move(plist)) {}

int ElementConnexion::statut() const { return static_cast<int>(Lanceur::statut(paquet_, plist_)); }

std::optional<std::string> ElementConnexion::enregistrer() const {
    auto erreur = Lanceur::enregistrer(paquet_, plist_);
    // Registered, even when switched off by the user: the launch service must
    // run, so that switching the item on starts it at once.
    const auto s = Lanceur::statut(paquet_, plist_);
    if (s != Lanceur::Statut::active && s != Lanceur::Statut::approbation) return erreur;
    auto demarrage = Lanceur::assurerSuperviseur(paquet_);
    return erreur ? erreur : demarrage;
}

std::optional<std::string> ElementConnexion::desenregistrer() const {
    auto erreur = Lanceur::desenregistrer(paquet_, plist_);
    // Also when this item was not registered: a stale entry must not start
    // anything at the next log-in.
    auto retrait = Lanceur::retirerSiPlusRien();
    return erreur ? erreur : retrait;
}

std::string ElementConnexion::ouvrirReglages() const { return Lanceur::ouvrirReglages(); }
