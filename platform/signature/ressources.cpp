/*
 * Parses and writes the CodeResources property list. analyserRessources screens the raw bytes,
 * parses them once and checks the format, type and identifiant keys. It then hands the root to
 * analyserPaquet or analyserFichier by type. Each shape check pairs an exact item count with the
 * presence of every expected key, so no unknown key gets through. serialiser builds the same
 * shapes from a Ressources, and cheminScelle is the path rule applied to every bundle entry.
 */
#include "platform/signature/ressources.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/plist.h"
#include "platform/signature/constantes.h"
#include "platform/signature/statut.h"

namespace Signature {

namespace {

constexpr std::uint64_t versionFormat = 1;
constexpr const char* cleFormat = "format";
constexpr const char* cleType = "type";
constexpr const char* cleIdentifiant = "identifiant";
constexpr const char* cleExecutable = "executable";
constexpr const char* cleFichiers = "fichiers";
constexpr const char* cleCharge = "charge";
constexpr const char* cleTaille = "taille";
constexpr const char* cleSha256 = "sha256";
constexpr const char* cleLien = "lien";
constexpr std::string_view typePaquet = "paquet";
constexpr std::string_view typeFichier = "fichier";
// Identifiers are reverse-DNS names; anything longer is not one.
constexpr std::size_t identifiantMax = 255;

using Proprietes::Plist;

plist_t nouvelleDonnee(const Empreinte& e) {
    return plist_new_data(reinterpret_cast<const char*>(e.data()), e.size());
}

std::size_t tailleDict(plist_t d) { return plist_dict_get_size(d); }

// Refuses an empty text as well as one over max, so identifiant, executable and link targets are
// never empty after parsing; resultat is left untouched on refusal.
bool texte(plist_t noeud, std::size_t max, std::string& resultat) {
    auto t = Proprietes::texte(noeud);
    if (!t || t->empty() || t->size() > max) return false;
    resultat = std::move(*t);
    return true;
}

// Only a data node of exactly the digest's size is accepted; the guard frees libplist's copy on
// every return path, including a size mismatch.
bool empreinte(plist_t noeud, Empreinte& resultat) {
    if (!noeud || plist_get_node_type(noeud) != PLIST_DATA) return false;
    char* brut = nullptr;
    uint64_t n = 0;
    plist_get_data_val(noeud, &brut, &n);
    std::unique_ptr<char, void (*)(void*)> garde(brut, std::free);
    if (!brut || n != resultat.size()) return false;
    std::memcpy(resultat.data(), brut, resultat.size());
    return true;
}

bool entier(plist_t noeud, std::uint64_t& resultat) {
    // Only the unsigned integer node type passes, so a format written as a real or a string is
    // refused.
    if (!noeud || plist_get_node_type(noeud) != PLIST_UINT) return false;
    plist_get_uint_val(noeud, &resultat);
    return true;
}

// Only the keys of the shape may be present: a dictionary of n known keys has n items.
bool seulement(plist_t dict, std::size_t attendues) { return tailleDict(dict) == attendues; }

int analyserEntree(plist_t noeud, Entree& entree) {
    // One item and one of the two known keys: a dictionary holding both sha256 and lien fails the
    // count, and one holding neither falls through to formatInvalide.
    if (!noeud || plist_get_node_type(noeud) != PLIST_DICT || !seulement(noeud, 1)) return formatInvalide;
    if (plist_t h = plist_dict_get_item(noeud, cleSha256)) {
        entree.type = Entree::Type::fichier;
        return empreinte(h, entree.empreinte) ? succes : formatInvalide;
    }
    if (plist_t l = plist_dict_get_item(noeud, cleLien)) {
        entree.type = Entree::Type::lien;
        if (!texte(l, lienMax, entree.cible)) return formatInvalide;
        // The target must hold no NUL byte.
        return entree.cible.find('\0') == std::string::npos ? succes : formatInvalide;
    }
    return formatInvalide;
}

int analyserPaquet(plist_t racine, Ressources& r) {
    // Five keys: format, type and identifiant are checked by the caller, executable and fichiers
    // here; with the count fixed at five, their presence leaves no room for another key.
    if (!seulement(racine, 5)) return formatInvalide;
    if (!texte(plist_dict_get_item(racine, cleExecutable), cheminMax, r.executable)) return formatInvalide;
    plist_t fichiers = plist_dict_get_item(racine, cleFichiers);
    if (!fichiers || plist_get_node_type(fichiers) != PLIST_DICT) return formatInvalide;
    // The count is bounded before iterating, so an oversized list is refused before any entry is
    // copied.
    if (tailleDict(fichiers) > entreesMax) return limiteDepassee;

    plist_dict_iter it = nullptr;
    plist_dict_new_iter(fichiers, &it);
    // The iterator and each key it returns are released with std::free; the key is copied into
    // chemin before it is freed.
    std::unique_ptr<void, void (*)(void*)> garde(it, std::free);
    for (;;) {
        char* cle = nullptr;
        plist_t valeur = nullptr;
        plist_dict_next_item(fichiers, it, &cle, &valeur);
        if (!cle) break;
        std::string chemin(cle);
        std::free(cle);
        if (chemin.size() > cheminMax || !cheminScelle(chemin)) return formatInvalide;
        Entree entree;
        if (int s = analyserEntree(valeur, entree); s != succes) return s;
        // A path met twice is refused rather than overwriting its first entry.
        if (!r.entrees.emplace(std::move(chemin), std::move(entree)).second) return formatInvalide;
    }
    auto principal = r.entrees.find(r.executable);
    // cheminScelle never checks the executable directly, but it must be one of the parsed entries,
    // which makes it a sealed path; it must also be a file, not a link.
    if (principal == r.entrees.end() || principal->second.type != Entree::Type::fichier) return formatInvalide;
    return succes;
}

int analyserFichier(plist_t racine, Ressources& r) {
    // Four keys at the root (format, type, identifiant, charge), and exactly taille and sha256
    // inside charge.
    if (!seulement(racine, 4)) return formatInvalide;
    plist_t charge = plist_dict_get_item(racine, cleCharge);
    if (!charge || plist_get_node_type(charge) != PLIST_DICT || !seulement(charge, 2)) return formatInvalide;
    if (!entier(plist_dict_get_item(charge, cleTaille), r.tailleCharge)) return formatInvalide;
    if (!empreinte(plist_dict_get_item(charge, cleSha256), r.empreinteCharge)) return formatInvalide;
    return succes;
}

}  // namespace

bool cheminScelle(std::string_view chemin) {
    // Examples: "" and "/a" are refused here; "a//b", "a/./b", "a/../b" and "a/" are refused in
    // the loop for an empty, "." or ".." component.
    if (chemin.empty() || chemin.front() == '/' || chemin.find('\0') != std::string_view::npos) return false;
    // The index is in range: a path that starts with dossierSignature and is not equal to it is
    // longer. A sibling whose name only begins with the same text, followed by a character other
    // than '/', is allowed.
    if (chemin == dossierSignature ||
        (chemin.starts_with(dossierSignature) && chemin[dossierSignature.size()] == '/'))
        return false;
    std::size_t debut = 0;
    for (;;) {
        std::size_t fin = chemin.find('/', debut);
        // When fin is npos, the length npos takes the rest of the path as the last component.
        std::string_view composant = chemin.substr(debut, fin == std::string_view::npos ? fin : fin - debut);
        if (composant.empty() || composant == "." || composant == "..") return false;
        if (fin == std::string_view::npos) return true;
        debut = fin + 1;
    }
}

std::string serialiser(const Ressources& r) {
    Plist racine(plist_new_dict());
    // Each node passed to plist_dict_set_item belongs to its parent from then on, so only racine
    // is freed, through Plist.
    plist_dict_set_item(racine.get(), cleFormat, plist_new_uint(versionFormat));
    bool paquet = r.type == Ressources::Type::paquet;
    plist_dict_set_item(racine.get(), cleType,
                        plist_new_string(std::string(paquet ? typePaquet : typeFichier).c_str()));
    // analyserRessources refuses an empty identifiant, executable or link target, so a value meant
    // to be read back needs them non-empty.
    plist_dict_set_item(racine.get(), cleIdentifiant, plist_new_string(r.identifiant.c_str()));
    if (paquet) {
        plist_dict_set_item(racine.get(), cleExecutable, plist_new_string(r.executable.c_str()));
        plist_t fichiers = plist_new_dict();
        // Entries are added in the map's sorted path order.
        for (const auto& [chemin, entree] : r.entrees) {
            plist_t e = plist_new_dict();
            if (entree.type == Entree::Type::fichier)
                plist_dict_set_item(e, cleSha256, nouvelleDonnee(entree.empreinte));
            else
                plist_dict_set_item(e, cleLien, plist_new_string(entree.cible.c_str()));
            plist_dict_set_item(fichiers, chemin.c_str(), e);
        }
        plist_dict_set_item(racine.get(), cleFichiers, fichiers);
    } else {
        plist_t charge = plist_new_dict();
        plist_dict_set_item(charge, cleTaille, plist_new_uint(r.tailleCharge));
        plist_dict_set_item(charge, cleSha256, nouvelleDonnee(r.empreinteCharge));
        plist_dict_set_item(racine.get(), cleCharge, charge);
    }
    return Proprietes::enXml(racine.get());
}

int analyserRessources(std::string_view octets, Ressources& r) {
    r = Ressources{};
    // The raw size is checked before any parsing and passed again as the parser's own limit.
    if (octets.size() > ressourcesMax) return limiteDepassee;
    // Only the XML form is written, so only the XML form is read: one parser to trust.
    if (octets.empty() || !octets.starts_with("<?xml")) return formatInvalide;
    // libplist aborts on a key or a text holding a NUL (it asserts its length);
    // we never write a NUL byte nor a numeric character reference, so refuse both.
    if (octets.find('\0') != std::string_view::npos || octets.find("&#") != std::string_view::npos)
        return formatInvalide;
    // Through the one reader, which refuses a list nested deep enough to
    // overflow the stack of the thread that frees it.
    Plist racine = Proprietes::analyser(octets, ressourcesMax);
    // A null or non-dictionary root is refused before any key is read.
    if (!racine || plist_get_node_type(racine.get()) != PLIST_DICT) return formatInvalide;

    std::uint64_t format = 0;
    if (!entier(plist_dict_get_item(racine.get(), cleFormat), format) || format != versionFormat)
        return formatInvalide;
    std::string type;
    // The type text is capped at 16 bytes and then must be exactly typePaquet or typeFichier;
    // anything else gives formatInvalide below.
    if (!texte(plist_dict_get_item(racine.get(), cleType), 16, type)) return formatInvalide;
    if (!texte(plist_dict_get_item(racine.get(), cleIdentifiant), identifiantMax, r.identifiant))
        return formatInvalide;
    int s;
    if (type == typePaquet) {
        r.type = Ressources::Type::paquet;
        s = analyserPaquet(racine.get(), r);
    } else if (type == typeFichier) {
        r.type = Ressources::Type::fichier;
        s = analyserFichier(racine.get(), r);
    } else {
        s = formatInvalide;
    }
    // Clears whatever a failed shape check had filled in, such as identifiant or part of entrees.
    if (s != succes) r = Ressources{};
    return s;
}

}  // namespace Signature
