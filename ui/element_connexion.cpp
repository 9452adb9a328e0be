#include "ui/element_connexion.h"

#include "platform/lanceur/element.h"

ElementConnexion::ElementConnexion(std::string paquet, std::string plist)
    : paquet_(std::move(paquet)), plist_(std::move(plist)) {}

int ElementConnexion::statut() const { return static_cast<int>(Lanceur::statut(paquet_, plist_)); }

std::optional<std::string> ElementConnexion::enregistrer() const { return Lanceur::enregistrer(paquet_, plist_); }

std::optional<std::string> ElementConnexion::desenregistrer() const { return Lanceur::desenregistrer(paquet_, plist_); }

std::string ElementConnexion::ouvrirReglages() const { return Lanceur::ouvrirReglages(); }
