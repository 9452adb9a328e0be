#include "update/mise_a_jour.h"

#include "platform/file_serie.h"
#include "update/arbre.h"
#include "update/principal.h"

namespace MiseAJour {

namespace {

struct Rappels {
    std::function<void(Etape)> etape;
    std::function<void(Issue)> fin;
};
using PartRappels = std::shared_ptr<const Rappels>;

void posterEtape(const PartRappels& r, Etape e) {
    posterPrincipal([r, e] {
        if (r->etape) r->etape(e);
    });
}

void posterFin(const PartRappels& r, Issue issue) {
    posterPrincipal([r, issue = std::move(issue)] {
        if (r->fin) r->fin(issue);
    });
}

std::string dossierDe(const std::string& chemin) {
    auto barre = chemin.rfind('/');
    return barre == std::string::npos ? std::string() : chemin.substr(0, barre);
}

}  // namespace

FileSerie& file() {
    static FileSerie f{std::string(etiquetteFile)};
    return f;
}

void lancer(const std::string& destination, const std::string& versionCourante, std::function<void(Etape)> etape,
            std::function<void(Issue)> fin) {
    PartRappels rappels = partagerSurPrincipal(Rappels{std::move(etape), std::move(fin)});
    if (!emplacementModifiable(destination)) {
        posterFin(rappels, Issue::echec(Echec::emplacement()));
        return;
    }
    posterEtape(rappels, Etape::telechargement);
    telecharger(url(), [rappels, destination, versionCourante](Telechargement resultat) {
        if (auto* echec = std::get_if<Echec>(&resultat)) {
            posterFin(rappels, Issue::echec(*echec));
            return;
        }
        std::string dmg = std::get<std::string>(std::move(resultat));
        file().async([rappels, destination, versionCourante, dmg] {
            Issue issue = installer(dmg, destination, versionCourante, [&rappels](Etape e) { posterEtape(rappels, e); });
            // The download's private folder goes before the outcome is told.
            std::string dossier = dossierDe(dmg);
            if (!dossier.empty()) supprimerArbre(dossier);
            posterFin(rappels, std::move(issue));
        });
    });
}

}  // namespace MiseAJour
