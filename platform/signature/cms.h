#pragma once
// CMS signatures with OpenSSL: detached signatures of CodeResources, tickets
// (a signature by the notary over the hash of CodeResources), and the check of
// a signer's chain against the root compiled into this build.

#include <openssl/types.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/signature/fichiers.h"

namespace Signature {

using Certificat = std::shared_ptr<X509>;
using Certificats = std::shared_ptr<STACK_OF(X509)>;
using Cle = std::shared_ptr<EVP_PKEY>;
using Objet = std::shared_ptr<ASN1_OBJECT>;

// What a certificate is trusted to sign.
enum class Usage { code, notaire };

// A CMS blob whose signature verified: its signer and the certificates it carried.
struct Signataire {
    Certificat feuille;
    Certificats certificats;
    // The digest of the CMS they came from, which names them all: a remembered
    // chain is found by it, without encoding certificates that other threads
    // may be using. All zero when unknown.
    Empreinte origine{};
};

// Parses a DER CMS (exactly canonical DER, nothing after it) and verifies its
// single signer's signature: over `detache` when given, else over the
// embedded content, which is copied to `contenu`. The chain is not checked. Status.
int verifierSignature(std::string_view der, const std::string_view* detache, std::string* contenu,
                      Signataire& signataire);

// Builds the chain from the signer through the certificates it carried to the
// root of this build, at the current time, and checks the leaf's usage. Status.
int verifierChaine(const Signataire& signataire, Usage usage);

// True when the ticket is the notary's signature, chained to the root, over exactly this hash.
bool ticketValide(std::string_view ticket, const Empreinte& empreinteRessources);

// A signing certificate with its key and the intermediates to send along.
struct Identite {
    Certificat certificat;
    Cle cle;
    Certificats chaine;
};

// Loads PEM files; erreur tells which one failed and why. Status.
int chargerIdentite(const std::string& certificat, const std::string& cle, const std::string* chaine,
                    Identite& identite, std::string& erreur);

// A DER CMS signature of donnees: detached (CodeSignature) or embedding them (Ticket). Status.
int signer(std::string_view donnees, bool detachee, const Identite& identite, std::string& der);

// Certificate queries for requirements.
Objet objetOid(std::string_view oid);  // nothing unless a dotted numeric OID
bool possedeExtension(X509* certificat, const ASN1_OBJECT* oid);
std::optional<std::string> uniteOrganisation(X509* certificat);  // the first subject OU

}  // namespace Signature
