#pragma once
// The signed stand-in client installed where the relay accepts it: a
// root-owned folder whose ancestors nobody else may write (under /opt, not
// /tmp), removed with everything in it at the end.

#include <string>

#include "tests/support/bac.h"

namespace essai {

class Installation {
public:
    // A copy of the built client, or of another bundle, named Orvane.app.
    explicit Installation(const std::string& source = ORVANE_CLIENT_ESSAI) : racine_(source, "Orvane.app") {}

    const std::string& dossier() const { return racine_.dossier(); }
    std::string paquet() const { return racine_.paquet(); }
    std::string executable() const { return paquet() + "/Contents/MacOS/Orvane"; }

    // Signs the bundle again with a development leaf (devid, appstore,
    // testflight, autre-equipe, sans-marqueur, or a PEM/key pair path
    // prefix), then staples the notary's ticket unless told not to.
    void signer(const std::string& feuille, bool notarier = true);
    // Sets an Info.plist text value (the bundle must be signed again after).
    void info(const std::string& cle, const std::string& valeur);
    // Removes the signature entirely.
    void retirerSignature();

private:
    InstallationRacine racine_;
};

// The development PKI and tools of the build.
std::string pki();
std::string signeur();

}  // namespace essai
