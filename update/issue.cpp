/*
 * Turns progress steps, failures and outcomes into short text. An outcome's form nests its
 * failure's form, as in echec(installation(...)), and each switch falls back to "?" only for a
 * value outside its enumerators.
 */
#include "update/issue.h"

namespace MiseAJour {

std::string decrire(Etape etape) {
    switch (etape) {
        case Etape::telechargement: return "telechargement";
        case Etape::verification: return "verification";
        case Etape::installation: return "installation";
    }
    return "?";
}

std::string decrire(const Echec& echec) {
    switch (echec.cas) {
        case Echec::Cas::reseau: return "reseau(" + echec.texte + ")";
        // A server failure shows only its status; its texte, which Echec::serveur leaves empty, is
        // not printed.
        case Echec::Cas::serveur: return "serveur(" + std::to_string(echec.statut) + ")";
        case Echec::Cas::installation: return "installation(" + echec.texte + ")";
        case Echec::Cas::emplacement: return "emplacement";
        case Echec::Cas::signature: return "signature";
        case Echec::Cas::contenu: return "contenu";
    }
    return "?";
}

std::string decrire(const Issue& issue) {
    switch (issue.cas) {
        case Issue::Cas::aJour: return "aJour(" + issue.version + ")";
        case Issue::Cas::installee: return "installee(" + issue.version + ")";
        // A failed outcome with no cause prints as echec(?).
        case Issue::Cas::echec: return "echec(" + (issue.cause ? decrire(*issue.cause) : std::string("?")) + ")";
    }
    return "?";
}

}  // namespace MiseAJour
