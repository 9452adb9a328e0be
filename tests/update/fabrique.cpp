/*
 * Builds test bundles and update images on disk by running the build's signing tool, mksquashfs
 * and the publishing script as child processes through executer. paquet lays out a bundle tree,
 * optionally nests an unsigned bundle, signs and staples it, then may alter it. image puts such a
 * bundle, or a wrong object, under a working root at chemin + ".racine", turns that root into a
 * squashfs or into random bytes, then signs the result. Every builder returns an empty text on
 * success, so one failing step stops the chain with its reason.
 */
#include "tests/update/fabrique.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>

#include "app/commun.h"
#include "platform/fd.h"
#include "tests/support/bac.h"
#include "update/constantes.h"

namespace Fabrique {

namespace {

const std::string pki = ORVANE_PKI;
constexpr std::size_t tailleNonSquashfs = 64 * 1024;
constexpr const char* identifiantImage = "com.quaderlin.orvane.agent.dmg";

// chmod runs after the stream is closed, so the requested mode is exact whatever the umask.
bool ecrire(const std::string& chemin, const std::string& contenu, mode_t mode = 0644) {
    {
        std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
        f << contenu;
        if (!f) return false;
    }
    return ::chmod(chemin.c_str(), mode) == 0;
}

// mkdir's mode is reduced by the umask; the chmod that follows sets the exact mode, including
// read-only ones such as 0555.
bool dossier(const std::string& chemin, mode_t mode = 0755) {
    return ::mkdir(chemin.c_str(), 0755) == 0 && ::chmod(chemin.c_str(), mode) == 0;
}

std::string info(const std::string& identifiant, const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifiant + "</string>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>Orvane Agent</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>" + version + "</string>\n"
           "</dict>\n</plist>\n";
}

// A bundle with the shapes a copy must keep: an executable, a read-only
// folder, a relative link. version.txt tells the tests which one they see.
bool squelette(const std::string& app, const std::string& identifiant, const std::string& version) {
    // The file in fixe is written before fixe becomes 0555, so it can still be created; the &&
    // chain stops at the first step that fails.
    return dossier(app) && dossier(app + "/Contents") && dossier(app + "/Contents/MacOS") &&
           dossier(app + "/Contents/Resources") &&
           ecrire(app + "/Contents/Info.plist", info(identifiant, version)) &&
           ecrire(app + "/Contents/MacOS/Orvane Agent", "#!/bin/sh\nexit 0\n", 0755) &&
           ecrire(app + "/Contents/Resources/version.txt", version + "\n") &&
           dossier(app + "/Contents/Resources/fixe") &&
           ecrire(app + "/Contents/Resources/fixe/donnees", "donnees\n", 0444) &&
           ::chmod((app + "/Contents/Resources/fixe").c_str(), 0555) == 0 &&
           ::symlink("version.txt", (app + "/Contents/Resources/lien").c_str()) == 0;
}

// Signs with the leaf's certificate and key from the PKI plus the intermediate chain, then, when
// agrafe is set, staples with the notary's pair. Returns the failing step and the tool's output,
// else an empty text.
std::string signer(const std::string& feuille, const std::string& identifiant, const std::string& chemin,
                   bool agrafe) {
    std::string sortie;
    if (executer({ORVANE_SIGNER, "sign", "--cert", pki + "/" + feuille + ".pem", "--key", pki + "/" + feuille + ".key",
                  "--chain", pki + "/intermediaire.pem", "--identifier", identifiant, chemin},
                 sortie) != 0)
        return "sign " + chemin + ": " + sortie;
    if (agrafe && executer({ORVANE_SIGNER, "staple", "--cert", pki + "/notaire.pem", "--key", pki + "/notaire.key",
                            "--chain", pki + "/intermediaire.pem", chemin},
                           sortie) != 0)
        return "staple " + chemin + ": " + sortie;
    return {};
}

}  // namespace

int executer(const std::vector<std::string>& args, std::string& sortie) {
    sortie.clear();
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) return -1;
    Fd lecture(tube[0]), ecriture(tube[1]);
    essai::Sorties sorties;
    sorties.sortie = ecriture.get();
    sorties.erreurAvecSortie = true;
    essai::Processus p = essai::lancer(args, {}, sorties);
    if (p.pid() < 0) {
        sortie = args[0] + ": cannot run";
        return -1;
    }
    // The parent's copy of the write end must be closed, or read below would never see end of file
    // while the parent itself held the pipe open.
    ecriture.reset();
    char tampon[4096];
    // Reads until end of file, retrying on EINTR and stopping on any other read error.
    for (ssize_t n; (n = ::read(lecture.get(), tampon, sizeof tampon)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        sortie.append(tampon, size_t(n));
    }
    // Its output ended with it, or it closed the output and lives on: a
    // tool that hangs gets a while, then is killed with the Processus.
    const int statut = p.attendre(std::chrono::minutes(5));
    // A negative status from attendre is reported as -1.
    return statut >= 0 ? statut : -1;
}

// A missing file leaves getline failing, so the result is an empty text.
std::string lire(const std::string& chemin) {
    std::ifstream f(chemin);
    std::string ligne;
    std::getline(f, ligne);
    return ligne;
}

std::string paquet(const std::string& app, const OptionsPaquet& o) {
    std::string programme(Commun::identifiant);
    // An empty identifiantPlist falls back to Commun::identifiant.
    if (!squelette(app, o.identifiantPlist.empty() ? programme : o.identifiantPlist, o.version))
        return "cannot lay out " + app;
    // The nested Aide.app is laid out before signing and never signed on its own.
    if (o.imbriqueNonSigne) {
        std::string aide = app + "/Contents/Library";
        if (!dossier(aide) || !squelette(aide + "/Aide.app", "com.quaderlin.orvane.aide", o.version))
            return "cannot lay out the nested application";
    }
    if (!o.feuille.empty()) {
        if (auto e = signer(o.feuille, o.identifiantSignature.empty() ? programme : o.identifiantSignature, app,
                            o.agrafe);
            !e.empty())
            return e;
    }
    // The alteration comes after signing, so the signature no longer matches version.txt.
    if (o.alterer && !ecrire(app + "/Contents/Resources/version.txt", "altere\n")) return "cannot alter";
    return {};
}

std::string image(const std::string& chemin, const OptionsImage& o) {
    const std::string travail = chemin + ".racine";
    if (!dossier(travail)) return "cannot make " + travail;
    const std::string nom(MiseAJour::nomApp);
    // absente puts a bundle under another name, fichier a plain file under the expected name, and
    // lien a symlink of that name pointing to Autre.app.
    switch (o.racine) {
        case Racine::paquet:
            if (auto e = paquet(travail + "/" + nom, o.paquet); !e.empty()) return e;
            break;
        case Racine::absente:
            if (auto e = paquet(travail + "/Autre.app", o.paquet); !e.empty()) return e;
            break;
        case Racine::fichier:
            if (!ecrire(travail + "/" + nom, "pas un dossier\n")) return "cannot write the file";
            break;
        case Racine::lien:
            if (auto e = paquet(travail + "/Autre.app", o.paquet); !e.empty()) return e;
            if (::symlink("Autre.app", (travail + "/" + nom).c_str()) != 0) return "cannot link";
            break;
    }
    std::string sortie;
    if (o.squashfs) {
        // -noappend replaces any existing image, and -all-root makes root the owner of every
        // entry.
        if (executer({ORVANE_MKSQUASHFS, travail, chemin, "-noappend", "-all-root", "-no-xattrs", "-quiet"}, sortie) != 0)
            return "mksquashfs: " + sortie;
    } else {
        // 64 KiB of bytes from a generator seeded with 42, so the non-squashfs image is the same
        // on every run; char keeps the low byte of each draw.
        std::string bruit(tailleNonSquashfs, '\0');
        std::mt19937 alea(42);
        for (char& c : bruit) c = char(alea());
        if (!ecrire(chemin, bruit)) return "cannot write " + chemin;
    }
    // The image is signed under identifiantImage, whatever identifier its bundle carries.
    if (!o.feuille.empty())
        if (auto e = signer(o.feuille, identifiantImage, chemin, o.agrafe); !e.empty()) return e;
    return {};
}

// Runs the script through /bin/sh on ORVANE_BUILD; on failure the script's output comes back in
// the text.
std::string publier(const std::string& version, const std::string& sortie) {
    std::string journal;
    if (executer({"/bin/sh", ORVANE_PUBLIER, "--build", ORVANE_BUILD, version, sortie}, journal) != 0)
        return "publier.sh: " + journal;
    return {};
}

}  // namespace Fabrique
