/*
 * Builds the update constants that have to be composed at run time, each one once, on first call.
 * Each one lives as a heap object behind a function-local static pointer and is never freed.
 */
#include "update/constantes.h"

#include <algorithm>
#include <cctype>

#include <glib.h>

#include "app/commun.h"

namespace MiseAJour {

namespace {

std::string minuscules(std::string_view texte) {
    std::string r(texte);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return r;
}

}  // namespace

// Never destroyed, like the values below: the update queue's thread may
// still read them while the process exits.
const std::string& dossierTemporaire() {
    static const std::string* valeur = new std::string(g_get_tmp_dir());
    return *valeur;
}

const std::string& url() {
    static const std::string* valeur =
        new std::string("https://" + std::string(Commun::siteHost) + std::string(cheminImage));
    return *valeur;
}

const std::set<std::string, std::less<>>& hotes() {
    static const auto* valeur = new std::set<std::string, std::less<>>{
        minuscules(Commun::siteHost),
        std::string(prefixeWww) + minuscules(Commun::siteHost),
    };
    return *valeur;
}

const std::string& exigenceEquipe() {
    static const std::string* valeur =
        new std::string("anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.13] exists"
                        " and certificate leaf[subject.OU] = \"" +
                        std::string(Commun::equipe) + "\" and notarized");
    return *valeur;
}

const std::string& exigenceApp() {
    // Adds the identifier clause to the whole team requirement, so an application must satisfy
    // everything the image does, and more.
    static const std::string* valeur =
        new std::string(exigenceEquipe() + " and identifier \"" + std::string(Commun::identifiant) + "\"");
    return *valeur;
}

}  // namespace MiseAJour
