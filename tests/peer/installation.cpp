/*
 * Builds shell commands for the build's signing tool, python's plistlib and file removal, run
 * against the installed bundle. Each step fails the calling test by assertion instead of returning
 * an error.
 */
#include "tests/peer/installation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/bac.h"

namespace fs = std::filesystem;

namespace essai {

std::string pki() { return ORVANE_PKI_ESSAI; }
std::string signeur() { return std::string(ORVANE_BIN_ESSAI) + "/orvane-signer"; }

void Installation::signer(const std::string& feuille, bool notarier) {
    // A name with no slash is a leaf of the build's PKI, so "devid" becomes <pki>/devid. Anything
    // with a slash is used as a prefix, and ".pem" and ".key" are added to it.
    std::string base = feuille.find('/') == std::string::npos ? pki() + "/" + feuille : feuille;
    std::string commande = "'" + signeur() + "' sign --cert '" + base + ".pem' --key '" + base + ".key' --chain '" +
                           pki() + "/intermediaire.pem' --identifier com.quaderlin.orvane '" + paquet() + "'";
    // The two commands are joined by &&, so stapling runs only if signing succeeded.
    if (notarier)
        commande += " && '" + signeur() + "' staple --cert '" + pki() + "/notaire.pem' --key '" + pki() +
                    "/notaire.key' '" + paquet() + "'";
    // A failing fatal assertion leaves only this helper, with the whole command printed.
    ASSERT_EQ(shell(commande + " >/dev/null"), 0) << commande;
}

void Installation::info(const std::string& cle, const std::string& valeur) {
    std::string plist = paquet() + "/Contents/Info.plist";
    // The key and value reach python as argv, and the whole plist is rewritten. The value is
    // always stored as a string.
    ASSERT_EQ(shell("python3 -c 'import plistlib,sys; p=sys.argv[1]; d=plistlib.load(open(p,\"rb\")); "
                    "d[sys.argv[2]]=sys.argv[3]; plistlib.dump(d, open(p,\"wb\"))' '" +
                    plist + "' '" + cle + "' '" + valeur + "'"),
              0);
}

void Installation::retirerSignature() {
    std::error_code ec;
    // The error_code overload keeps an already missing signature folder from throwing.
    fs::remove_all(paquet() + "/Contents/_CodeSignature", ec);
}

}  // namespace essai
