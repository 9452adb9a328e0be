#pragma once
// The signed stand-in client installed where the relay accepts it: a
// root-owned folder whose ancestors nobody else may write (under /opt, not
// /tmp), removed with everything in it at the end.

#include <string>

namespace essai {

class Installation {
public:
    // A copy of the built client, or of another bundle, named Orvane.app.
    explicit Installation(const std::string& source = ORVANE_CLIENT_ESSAI);
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    const std::string& dossier() const { return dossier_; }
    std::string paquet() const { return dossier_ + "/Orvane.app"; }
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
    std::string dossier_;
};

// The development PKI and tools of the build.
std::string pki();
std::string signeur();

}  // namespace essai
