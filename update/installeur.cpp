#include "update/installeur.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>

#include "app/commun.h"
#include "platform/paquet.h"
#include "platform/signature/signature.h"
#include "platform/arbre.h"
#include "update/constantes.h"
#include "update/image.h"
#include "update/possession.h"
#include "update/remplacement.h"
#include "update/version.h"

namespace MiseAJour {

namespace {

std::string texteErreur(int errnum) { return g_strerror(errnum); }

// "X.app/" and "X.app" name the same bundle; the staging folder goes beside it, not in it.
std::string sansBarreFinale(std::string chemin) {
    while (chemin.size() > 1 && chemin.back() == '/') chemin.pop_back();
    return chemin;
}

// What has to be undone before returning, in this order: the staging folder,
// then the image.
class Nettoyage {
public:
    ~Nettoyage() {
        if (dossier_) supprimerPossede(*dossier_);
        if (montage_) demonter(*montage_);
    }
    void montage(Montage m) { montage_ = std::move(m); }
    void dossier(std::string p) { dossier_ = std::move(p); }

private:
    std::optional<Montage> montage_;
    std::optional<std::string> dossier_;
};

}  // namespace

bool signatureValide(const std::string& chemin, const std::string& exigence, std::uint32_t drapeaux) {
    Signature::CodeStatique code;
    if (Signature::codeStatique(chemin, code) != Signature::succes || !code.valide()) return false;
    Signature::Exigence e;
    if (Signature::exigence(exigence, e) != Signature::succes || !e.valide()) return false;
    return Signature::verifierStatique(code, drapeaux, e) == Signature::succes;
}

Issue installer(const std::string& dmg, const std::string& destinationDonnee, const std::string& versionCourante,
                const std::function<void(Etape)>& etape, const std::atomic<bool>* abandon,
                const std::string& dossierMontage) {
    const std::string destination = sansBarreFinale(destinationDonnee);
    auto abandonne = [&] { return abandon && abandon->load(); };
    const Issue annulee = Issue::echec(Echec::installation(texteErreur(ECANCELED)));
    auto signaler = [&](Etape e) {
        if (etape) etape(e);
    };
    signaler(Etape::verification);

    // Nothing unsigned is ever handed to a file-system driver.
    if (!signatureValide(dmg, exigenceEquipe(), 0)) return Issue::echec(Echec::signature());

    if (abandonne()) return annulee;
    Nettoyage nettoyage;
    auto montage = monter(dmg, dossierMontage);
    if (!montage) return Issue::echec(Echec::contenu());
    const std::string dansImage = montage->point + "/" + std::string(nomApp);
    nettoyage.montage(std::move(*montage));

    // lstat: a link of that name is not the bundle, wherever it points.
    struct stat st;
    if (::lstat(dansImage.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Issue::echec(Echec::contenu());

    if (abandonne()) return annulee;
    auto dossier = dossierRemplacement(destination);
    if (!dossier) return Issue::echec(Echec::installation(texteErreur(errno)));
    nettoyage.dossier(*dossier);

    // The copy is what gets checked and installed, so nothing can change the
    // bundle between its check and its installation.
    const std::string copie = *dossier + "/" + std::string(nomApp);
    if (int r = copierArbre(dansImage, copie)) return Issue::echec(Echec::installation(texteErreur(r)));

    if (abandonne()) return annulee;
    if (!signatureValide(copie, exigenceApp(), drapeauxApp)) return Issue::echec(Echec::signature());

    auto identifiant = Paquet::infoChaine(copie, cleIdentifiant);
    if (!identifiant || *identifiant != Commun::identifiant) return Issue::echec(Echec::contenu());
    auto version = Paquet::infoChaine(copie, cleVersion);
    if (!version || !composantes(*version)) return Issue::echec(Echec::contenu());

    if (!plusRecente(*version, versionCourante)) return Issue::aJour(*version);

    if (abandonne()) return annulee;
    signaler(Etape::installation);
    if (int r = remplacer(destination, copie)) return Issue::echec(Echec::installation(texteErreur(r)));
    // The old bundle now sits in the staging folder, which goes with it.
    return Issue::installee(*version);
}

}  // namespace MiseAJour
