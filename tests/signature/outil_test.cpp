// The signing tool as the build, the demo and the updater's tests run it.

#include <gtest/gtest.h>

#include "atelier.h"

namespace {

using namespace atelier;

// The signing tool's path, fixed by the build.
const std::string outil = ORVANE_SIGNER;

// Single quotes keep a path containing a space, such as the bundle below, one shell argument.
std::string q(const std::string& s) { return "'" + s + "'"; }

// Signs chemin with the leaf's certificate and key from the build's PKI, with the intermediate as
// its chain.
std::string signerCmd(const std::string& feuille, const std::string& id, const std::string& chemin) {
    return outil + " sign --cert " + pki() + "/" + feuille + ".pem --key " + pki() + "/" + feuille +
           ".key --chain " + pki() + "/intermediaire.pem --identifier " + id + " " + q(chemin);
}

TEST(Outil, SignerAgraferVerifier) {
    std::string d = dossierTemporaire();
    std::string p = creerPaquet(d, "Orvane Agent");
    std::string f = creerFichier(d, "Orvane-Agent.dmg", 5000);
    std::string sortie;
    // For the bundle and the file alike: signed but not stapled fails the requirement with exit
    // status 1; stapling with the notary's identity makes it pass; a plain verify passes too.
    for (const std::string& chemin : {p, f}) {
        SCOPED_TRACE(chemin);
        ASSERT_EQ(0, executer(signerCmd("devid", std::string(idAgent), chemin), &sortie)) << sortie;
        std::string verifierApp = outil + " verify --flags 25 -R " + q(exigenceApp) + " " + q(chemin);
        EXPECT_EQ(1, executer(verifierApp, &sortie));
        EXPECT_NE(std::string::npos, sortie.find("does not satisfy the requirement")) << sortie;
        ASSERT_EQ(0, executer(outil + " staple --cert " + pki() + "/notaire.pem --key " + pki() + "/notaire.key " +
                                  q(chemin),
                              &sortie))
            << sortie;
        EXPECT_EQ(0, executer(verifierApp, &sortie)) << sortie;
        EXPECT_EQ(0, executer(outil + " verify " + q(chemin), &sortie)) << sortie;
    }
    // Flipping a sealed resource byte afterwards makes verify fail and report a modified sealed
    // file.
    inverserOctet(p + "/Contents/Resources/a.txt", 0);
    EXPECT_EQ(1, executer(outil + " verify -R " + q(exigenceApp) + " " + q(p), &sortie));
    EXPECT_NE(std::string::npos, sortie.find("a sealed file was modified")) << sortie;
}

TEST(Outil, Refus) {
    std::string d = dossierTemporaire();
    std::string f = creerFichier(d, "f", 100);
    struct {
        std::string commande;
        int statut;
        const char* message;
    } cas[] = {
        {outil, 2, "usage"},
        {outil + " frobnicate " + f, 2, "unknown command"},
        {outil + " verify", 2, "usage"},
        {outil + " verify " + f + " " + f, 2, "usage"},
        {outil + " verify --flags x " + f, 2, "--flags"},
        {outil + " verify --cert c " + f, 2, "usage"},
        {outil + " verify " + f, 1, "not signed"},
        {outil + " verify /nulle/part", 1, "path is missing"},
        {outil + " verify -R 'identifier x' " + f, 1, "does not compile"},
        {outil + " sign --cert " + pki() + "/devid.pem --key " + pki() + "/devid.key " + f, 2, "--identifier"},
        {outil + " sign --cert " + pki() + "/devid.pem --key " + pki() + "/appstore.key --identifier x " + f, 1,
         "does not match"},
        {outil + " sign --cert /nulle --key " + pki() + "/devid.key --identifier x " + f, 1, "cannot read"},
        {outil + " staple --cert " + pki() + "/notaire.pem --key " + pki() + "/notaire.key " + f, 1, "not signed"},
        {outil + " sign --cert " + pki() + "/devid.pem --key " + pki() + "/devid.key --identifier x " + d, 1,
         "Info.plist"},
    };
    // Exit status 2 means a malformed command line, 1 a command that ran and refused; each row
    // also needs its message in the output. Signing a plain directory is refused with a message
    // naming Info.plist.
    for (const auto& c : cas) {
        std::string sortie;
        EXPECT_EQ(c.statut, executer(c.commande, &sortie)) << c.commande << "\n" << sortie;
        EXPECT_NE(std::string::npos, sortie.find(c.message)) << c.commande << "\n" << sortie;
    }
}

}  // namespace
