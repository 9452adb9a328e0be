/*
 * Produces and verifies CMS SignedData blobs with OpenSSL, and answers a few questions about
 * certificates and OIDs. analyser accepts only DER that re-encodes byte for byte, carries one
 * signer and has exactly the unsigned fields signer writes. verifierSignature checks the signature
 * alone and fills a Signataire with the leaf, the blob's certificates and the SHA-256 of the blob;
 * verifierChaine then builds the chain to the root read from ancreRacinePem and checks the leaf's
 * usage. Both remember successes in memoire under a digest of their inputs, and ticketValide
 * chains the two for a notary's ticket.
 */
#include "platform/signature/cms.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/signature/ancre_racine.h"
#include "platform/signature/constantes.h"
#include "platform/signature/memoire.h"
#include "platform/signature/statut.h"

namespace Signature {

namespace {

// Longest OID text we accept in a requirement or a certificate query.
constexpr std::size_t oidMax = 128;

struct LibererCms {
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct LibererBio {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct LibererCtx {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};

using CmsPtr = std::unique_ptr<CMS_ContentInfo, LibererCms>;
using BioPtr = std::unique_ptr<BIO, LibererBio>;

// Each overload hands a raw OpenSSL pointer to an owning handle with the matching free function;
// the stack version also frees every certificate in it.
Certificat tenir(X509* x) { return Certificat(x, X509_free); }
Certificats tenir(STACK_OF(X509) * s) {
    return Certificats(s, [](STACK_OF(X509) * p) { sk_X509_pop_free(p, X509_free); });
}
Objet tenir(ASN1_OBJECT* o) { return Objet(o, ASN1_OBJECT_free); }

// The failing call's errors belong to this verification only; a thread that
// serves many peers must not accumulate them.
int echec(int statut) {
    ERR_clear_error();
    return statut;
}

bool admisCritique(const ASN1_OBJECT* obj) {
    char texte[oidMax];
    // The last argument 1 asks for numeric text only; a text that does not fit in oidMax bytes is
    // refused rather than compared cut short.
    int n = OBJ_obj2txt(texte, sizeof texte, obj, 1);
    if (n <= 0 || std::size_t(n) >= sizeof texte) return false;
    for (std::string_view admis : oidsCritiquesAdmis)
        if (admis == texte) return true;
    return false;
}

// Our leaves carry the distribution markers as critical extensions, which
// OpenSSL cannot interpret; accept those, and no other unknown critical one.
int rappelVerification(int ok, X509_STORE_CTX* ctx) {
    if (ok) return 1;
    // Only the unhandled-critical-extension error can be forgiven; any other error keeps
    // verification failing.
    if (X509_STORE_CTX_get_error(ctx) != X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION) return 0;
    X509* c = X509_STORE_CTX_get_current_cert(ctx);
    if (!c) return 0;
    // The whole current certificate is checked: one critical extension that is neither supported
    // by OpenSSL nor in oidsCritiquesAdmis refuses it.
    for (int i = 0; i < X509_get_ext_count(c); ++i) {
        X509_EXTENSION* ext = X509_get_ext(c, i);
        if (X509_EXTENSION_get_critical(ext) && !X509_supported_extension(ext) &&
            !admisCritique(X509_EXTENSION_get_object(ext)))
            return 0;
    }
    // Clearing the error lets verification continue as if this step had passed.
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
}

// store stays null when X509_STORE_new fails, and verifierChaineAfresh then reports systeme.
struct Magasin {
    X509_STORE* store = nullptr;
    Magasin() {
        store = X509_STORE_new();
        if (!store) return;
        // No purpose is enforced while building the chain; usageAdmis checks the leaf afterwards,
        // by the caller's usage.
        X509_STORE_set_purpose(store, X509_PURPOSE_ANY);
        X509_STORE_set_verify_cb(store, rappelVerification);
        // Length -1 makes the BIO read ancreRacinePem up to its terminating zero byte.
        BioPtr bio(BIO_new_mem_buf(ancreRacinePem, -1));
        X509* racine = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
        // Without the root nothing verifies: failing closed is the point.
        // Its cached extensions are made here, before any thread shares it:
        // made later, under the store's lock, they race with readers that
        // take no lock.
        if (racine) {
            X509_check_purpose(racine, -1, 0);
            X509_STORE_add_cert(store, racine);
        }
        X509_free(racine);
        // Errors left by a failed parse or add are dropped so they do not reach later, unrelated
        // calls on this thread.
        ERR_clear_error();
    }
    ~Magasin() { X509_STORE_free(store); }
};

X509_STORE* magasin() {
    static Magasin m;  // built once, then only read (X509_STORE locks its own lookups)
    return m.store;
}

// Reads one DER element at p (within [p, fin)); on success p is its content.
bool entrer(const unsigned char*& p, const unsigned char* fin, int tagAttendu, int classeAttendue, long& longueur) {
    int tag = 0, classe = 0;
    int r = ASN1_get_object(&p, &longueur, &tag, &classe, fin - p);
    return !(r & 0x80) && (r & V_ASN1_CONSTRUCTED) && tag == tagAttendu && classe == classeAttendue &&
           longueur <= fin - p;
}

// Steps over one element of any kind and reports its tag and class, so the caller can check what
// it skipped.
bool sauter(const unsigned char*& p, const unsigned char* fin, int& tag, int& classe) {
    long longueur = 0;
    int r = ASN1_get_object(&p, &longueur, &tag, &classe, fin - p);
    if ((r & 0x80) || longueur > fin - p) return false;
    p += longueur;
    return true;
}

// CMS leaves a few fields outside the signature: the SignedData's list of
// digest algorithms, the SignerInfo's version and its signature algorithm, the
// encapsulated content type. OpenSSL ignores their values, so a changed byte
// there would go unnoticed; only the values we write are accepted.
bool champsNonSignesAttendus(std::string_view der, CMS_ContentInfo* cms) {
    // The exact bytes expected at the two version fields and at the digest algorithm set, as
    // signer writes them.
    static constexpr unsigned char versionUn[] = {0x02, 0x01, 0x01};
    static constexpr unsigned char sha256Seul[] = {0x31, 0x0d, 0x30, 0x0b, 0x06, 0x09, 0x60, 0x86,
                                                   0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
    // A bounds-checked prefix compare: false when fewer than n bytes remain.
    auto egal = [](const unsigned char* p, const unsigned char* fin, const unsigned char* attendu, std::size_t n) {
        return std::size_t(fin - p) >= n && std::memcmp(p, attendu, n) == 0;
    };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* fin = p + der.size();
    long n = 0;
    int tag = 0, classe = 0;
    // ContentInfo { contentType, [0] SignedData { version, digestAlgorithms, encap, [0] certs, signerInfos } }
    if (!entrer(p, fin, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, n) || !sauter(p, fin, tag, classe) ||
        !entrer(p, fin, 0, V_ASN1_CONTEXT_SPECIFIC, n) || !entrer(p, fin, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, n))
        return false;
    if (!egal(p, fin, versionUn, sizeof versionUn)) return false;
    p += sizeof versionUn;
    if (!egal(p, fin, sha256Seul, sizeof sha256Seul)) return false;
    p += sizeof sha256Seul;
    if (!sauter(p, fin, tag, classe)) return false;  // encapsulated content, checked below by type
    if (!sauter(p, fin, tag, classe)) return false;  // certificates, each checked by its chain
    // The skipped element must be the [0] certificates; a blob without them puts signerInfos here
    // instead and is refused.
    if (tag != 0 || classe != V_ASN1_CONTEXT_SPECIFIC) return false;
    // Enters the signerInfos set and its first SignerInfo; analyser has already required exactly
    // one.
    if (!entrer(p, fin, V_ASN1_SET, V_ASN1_UNIVERSAL, n) || !entrer(p, fin, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, n))
        return false;
    if (!egal(p, fin, versionUn, sizeof versionUn)) return false;

    if (OBJ_obj2nid(CMS_get0_eContentType(cms)) != NID_pkcs7_data) return false;
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    X509_ALGOR* digest = nullptr;
    X509_ALGOR* algo = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, &algo);
    if (!digest || !algo) return false;
    const ASN1_OBJECT* oid = nullptr;
    int typeParametre = 0;
    X509_ALGOR_get0(&oid, &typeParametre, nullptr, digest);
    // The signer's digest must be SHA-256 with its parameters absent.
    if (OBJ_obj2nid(oid) != NID_sha256 || typeParametre != V_ASN1_UNDEF) return false;
    X509_ALGOR_get0(&oid, &typeParametre, nullptr, algo);
    int nid = OBJ_obj2nid(oid);
    // ECDSA must have no parameters and RSA an explicit NULL; any other signature algorithm is
    // refused.
    if (nid == NID_ecdsa_with_SHA256) return typeParametre == V_ASN1_UNDEF;
    if (nid == NID_rsaEncryption || nid == NID_sha256WithRSAEncryption) return typeParametre == V_ASN1_NULL;
    return false;
}

// Checks in this order: size within cmsMax, a full parse with no byte left over, a byte-identical
// re-encoding, signed-data type, one signer, then the unsigned fields. A valid blob with one extra
// trailing byte parses, but p stops short of the end, so it is refused.
CmsPtr analyser(std::string_view der) {
    if (der.empty() || der.size() > cmsMax) return nullptr;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, long(der.size())));
    if (!cms || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return nullptr;
    // Only the exact bytes we would write are accepted, so that no byte of a
    // signature blob can change unnoticed, signed or not.
    unsigned char* encode = nullptr;
    int n = i2d_CMS_ContentInfo(cms.get(), &encode);
    bool canonique = n == int(der.size()) && std::memcmp(encode, der.data(), der.size()) == 0;
    OPENSSL_free(encode);
    if (!canonique) return nullptr;
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return nullptr;
    if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) return nullptr;
    if (!champsNonSignesAttendus(der, cms.get())) return nullptr;
    return cms;
}

bool possedeUsageEtendu(X509* c, const ASN1_OBJECT* oid) {
    auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(c, NID_ext_key_usage, nullptr, nullptr));
    if (!eku) return false;
    bool trouve = false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i)
        if (OBJ_cmp(sk_ASN1_OBJECT_value(eku, i), oid) == 0) trouve = true;
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
    return trouve;
}

bool usageAdmis(X509* feuille, Usage usage) {
    if (X509_check_ca(feuille) != 0) return false;
    if (!(X509_get_key_usage(feuille) & KU_DIGITAL_SIGNATURE)) return false;
    if (usage == Usage::code) {
        return (X509_get_extension_flags(feuille) & EXFLAG_XKUSAGE) &&
               (X509_get_extended_key_usage(feuille) & XKU_CODE_SIGN);
    }
    static const Objet notaire = objetOid(oidNotaire);
    return notaire && possedeUsageEtendu(feuille, notaire.get());
}

}  // namespace

namespace {

// Every input that decides a verification, digested: the kind, each piece
// with its length (so that no two inputs run together the same way).
class CleVerification {
public:
    // The kind byte comes first; each piece is preceded by its length as 8 bytes in host order.
    // Pieces "ab","c" give 2,ab,1,c while "a","bc" give 1,a,2,bc, so they never share a key.
    explicit CleVerification(unsigned char sorte) { ajouter(std::string_view(reinterpret_cast<const char*>(&sorte), 1)); }
    void ajouter(std::string_view octets) {
        const std::uint64_t n = octets.size();
        texte_.append(reinterpret_cast<const char*>(&n), sizeof n);
        texte_.append(octets);
    }
    Empreinte empreinte() const { return sha256(texte_); }

private:
    std::string texte_;
};

// The earliest expiry among the certificates of a built chain.
std::optional<memoire::Horloge::time_point> expiration(STACK_OF(X509) * chaine) {
    std::optional<memoire::Horloge::time_point> fin;
    for (int i = 0; chaine && i < sk_X509_num(chaine); ++i) {
        std::tm tm{};
        // A notAfter that cannot be converted gives no expiry at all, and verifierChaine then does
        // not remember the chain.
        if (ASN1_TIME_to_tm(X509_get0_notAfter(sk_X509_value(chaine, i)), &tm) != 1) return std::nullopt;
        const auto t = memoire::Horloge::from_time_t(::timegm(&tm));
        if (!fin || t < *fin) fin = t;
    }
    return fin;
}

int verifierSignatureAfresh(std::string_view der, const std::string_view* detache, std::string* contenu,
                            Signataire& signataire);
int verifierChaineAfresh(const Signataire& signataire, Usage usage,
                         std::optional<memoire::Horloge::time_point>& fin);

}  // namespace

int verifierSignature(std::string_view der, const std::string_view* detache, std::string* contenu,
                      Signataire& signataire) {
    // Kind 1 is detached, 2 embedded with the content wanted, 3 embedded without; a call without
    // contenu remembers an empty content, and its different kind keeps that entry from answering a
    // call that wants the content.
    CleVerification cle(detache ? 1 : contenu ? 2 : 3);
    cle.ajouter(der);
    // The detached data is part of the key, so the same blob over other data is verified afresh.
    if (detache) cle.ajouter(*detache);
    const Empreinte empreinte = cle.empreinte();
    if (auto retenue = memoire::signature(empreinte)) {
        signataire = retenue->signataire;
        if (contenu) *contenu = retenue->contenu;
        return succes;
    }
    int s = verifierSignatureAfresh(der, detache, contenu, signataire);
    // Only successes are remembered; a failing blob is parsed and checked again on every call.
    if (s == succes) memoire::retenirSignature(empreinte, {signataire, contenu ? *contenu : std::string()});
    return s;
}

int verifierChaine(const Signataire& signataire, Usage usage) {
    if (!signataire.feuille) return argumentInvalide;
    // Kind 4 is code and 5 notary, so one blob checked for both usages gets two entries.
    CleVerification cle(usage == Usage::code ? 4 : 5);
    // Only a signer carrying its origin, the digest verifierSignatureAfresh sets, is looked up or
    // remembered; any other is checked afresh each time.
    const bool cleComplete = signataire.origine != Empreinte{};
    cle.ajouter(std::string_view(reinterpret_cast<const char*>(signataire.origine.data()), signataire.origine.size()));
    const Empreinte empreinte = cle.empreinte();
    if (cleComplete && memoire::chaine(empreinte)) return succes;
    std::optional<memoire::Horloge::time_point> fin;
    int s = verifierChaineAfresh(signataire, usage, fin);
    if (s == succes && cleComplete && fin) memoire::retenirChaine(empreinte, *fin);
    return s;
}

namespace {

int verifierSignatureAfresh(std::string_view der, const std::string_view* detache, std::string* contenu,
                            Signataire& signataire) {
    // Reset first, so a failure never leaves a previous call's signer behind.
    signataire = Signataire{};
    CmsPtr cms = analyser(der);
    if (!cms) return echec(formatInvalide);
    // The blob's detached form must match the caller: an embedded blob given detached data, or a
    // detached one given none, is formatInvalide.
    if ((CMS_is_detached(cms.get()) == 1) != (detache != nullptr)) return echec(formatInvalide);

    BioPtr donnees;
    if (detache) {
        // A fresh read-only BIO per verification: nothing shared between threads.
        donnees.reset(BIO_new_mem_buf(detache->data(), int(detache->size())));
        if (!donnees) return echec(systeme);
    }
    BioPtr sortie(contenu ? BIO_new(BIO_s_mem()) : nullptr);
    if (contenu && !sortie) return echec(systeme);
    // CMS_NO_SIGNER_CERT_VERIFY checks the signature only and leaves the chain to verifierChaine;
    // CMS_BINARY keeps the content's bytes as they are.
    if (CMS_verify(cms.get(), nullptr, nullptr, donnees.get(), sortie.get(),
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
        return echec(signatureInvalide);

    // CMS_get0_signers returns a new stack of borrowed certificates: the stack alone is freed, and
    // the leaf gets its own reference first so it outlives cms.
    STACK_OF(X509)* signataires = CMS_get0_signers(cms.get());
    if (!signataires || sk_X509_num(signataires) != 1) {
        sk_X509_free(signataires);
        return echec(signatureInvalide);
    }
    X509* feuille = sk_X509_value(signataires, 0);
    X509_up_ref(feuille);
    sk_X509_free(signataires);
    signataire.feuille = tenir(feuille);
    STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
    // CMS_get1_certs returns null when the blob has no certificates; an empty stack stands in so
    // certificats is set on success.
    signataire.certificats = tenir(certs ? certs : sk_X509_new_null());
    if (!signataire.certificats) return echec(systeme);
    // A remembered signer is shared between threads: OpenSSL caches a
    // certificate's extensions at its first use, so that first use happens
    // here, before it is shared, and every later use only reads.
    X509_check_purpose(feuille, -1, 0);
    for (int i = 0; i < sk_X509_num(signataire.certificats.get()); ++i)
        X509_check_purpose(sk_X509_value(signataire.certificats.get(), i), -1, 0);

    if (contenu) {
        char* p = nullptr;
        // The pointer is into sortie's buffer, so the content is copied before sortie is freed.
        long n = BIO_get_mem_data(sortie.get(), &p);
        contenu->assign(p && n > 0 ? p : "", p && n > 0 ? std::size_t(n) : 0);
    }
    signataire.origine = sha256(der);
    return succes;
}

int verifierChaineAfresh(const Signataire& signataire, Usage usage,
                         std::optional<memoire::Horloge::time_point>& fin) {
    X509_STORE* store = magasin();
    if (!store) return echec(systeme);
    std::unique_ptr<X509_STORE_CTX, LibererCtx> ctx(X509_STORE_CTX_new());
    // The blob's certificates serve only as untrusted intermediates; the root in the store is the
    // only anchor.
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store, signataire.feuille.get(), signataire.certificats.get()) != 1)
        return echec(systeme);
    // Any failure to build or verify the chain, with OpenSSL's default checks against the current
    // time, is chaineHorsAncre.
    if (X509_verify_cert(ctx.get()) != 1) return echec(chaineHorsAncre);
    if (!usageAdmis(signataire.feuille.get(), usage)) return echec(usageCertificat);
    // The built chain includes the root, so the earliest expiry covers every certificate used.
    fin = expiration(X509_STORE_CTX_get0_chain(ctx.get()));
    return succes;
}

}  // namespace

// A ticket is an embedded signature whose content equals the resource digest byte for byte, signed
// by a leaf allowed the notary usage; a 31-byte content against a 32-byte digest is false.
bool ticketValide(std::string_view ticket, const Empreinte& empreinteRessources) {
    if (ticket.empty()) return false;
    Signataire notaire;
    std::string contenu;
    if (verifierSignature(ticket, nullptr, &contenu, notaire) != succes) return false;
    if (contenu.size() != empreinteRessources.size() ||
        std::memcmp(contenu.data(), empreinteRessources.data(), contenu.size()) != 0)
        return false;
    return verifierChaine(notaire, Usage::notaire) == succes;
}

int chargerIdentite(const std::string& certificat, const std::string& cle, const std::string* chaine,
                    Identite& identite, std::string& erreur) {
    // Reset first; on a later failure the fields loaded so far stay set, and erreur says which
    // file or check failed.
    identite = Identite{};
    auto ouvrir = [&](const std::string& chemin) -> BioPtr {
        BioPtr b(BIO_new_file(chemin.c_str(), "rb"));
        if (!b) erreur = "cannot read " + chemin;
        return b;
    };
    BioPtr b = ouvrir(certificat);
    if (!b) return echec(cheminInvalide);
    identite.certificat = tenir(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
    if (!identite.certificat) {
        erreur = "no PEM certificate in " + certificat;
        return echec(formatInvalide);
    }
    b = ouvrir(cle);
    if (!b) return echec(cheminInvalide);
    identite.cle = Cle(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!identite.cle) {
        erreur = "no PEM private key in " + cle;
        return echec(formatInvalide);
    }
    if (X509_check_private_key(identite.certificat.get(), identite.cle.get()) != 1) {
        erreur = "the key does not match the certificate";
        return echec(argumentInvalide);
    }
    // The chain is always a stack, empty without a chain file, since signer passes it to CMS_sign.
    identite.chaine = tenir(sk_X509_new_null());
    if (!identite.chaine) return echec(systeme);
    if (chaine) {
        b = ouvrir(*chaine);
        if (!b) return echec(cheminInvalide);
        // Certificates are read until PEM_read_bio_X509 returns null, at the end of the file or at
        // the first block it cannot read.
        while (X509* x = PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr)) {
            if (!sk_X509_push(identite.chaine.get(), x)) {
                X509_free(x);
                return echec(systeme);
            }
        }
        if (sk_X509_num(identite.chaine.get()) == 0) {
            erreur = "no PEM certificate in " + *chaine;
            return echec(formatInvalide);
        }
    }
    ERR_clear_error();  // the end of the chain file leaves a "no start line" error behind
    return succes;
}

int signer(std::string_view donnees, bool detachee, const Identite& identite, std::string& der) {
    if (!identite.certificat || !identite.cle) return argumentInvalide;
    BioPtr entree(BIO_new_mem_buf(donnees.data(), int(donnees.size())));
    if (!entree) return echec(systeme);
    // CMS_NOSMIMECAP leaves out the S/MIME capabilities attribute; CMS_BINARY matches the flag
    // used when verifying.
    unsigned drapeaux = CMS_BINARY | CMS_NOSMIMECAP | (detachee ? CMS_DETACHED : 0u);
    CmsPtr cms(CMS_sign(identite.certificat.get(), identite.cle.get(), identite.chaine.get(), entree.get(),
                        drapeaux));
    if (!cms) return echec(systeme);
    unsigned char* p = nullptr;
    int n = i2d_CMS_ContentInfo(cms.get(), &p);
    if (n <= 0) return echec(systeme);
    der.assign(reinterpret_cast<char*>(p), std::size_t(n));
    OPENSSL_free(p);
    // A blob over cmsMax is refused here, since analyser would reject it anyway.
    if (der.size() > cmsMax) return limiteDepassee;
    return succes;
}

// "1.2.840" is accepted; "01.2" has a leading zero, "3.1" a first arc above 2, "1" a single arc,
// and "1..2" or "1.2." an empty arc, so all are refused.
Objet objetOid(std::string_view oid) {
    if (oid.empty() || oid.size() >= oidMax) return nullptr;
    // Dotted decimal only, no leading zeros, first arc 0 to 2, two arcs at least:
    // OpenSSL would also take names and sloppier forms.
    std::size_t arcs = 0;
    std::size_t i = 0;
    while (i < oid.size()) {
        std::size_t debut = i;
        while (i < oid.size() && oid[i] >= '0' && oid[i] <= '9') ++i;
        if (i == debut || (oid[debut] == '0' && i - debut > 1)) return nullptr;
        if (arcs == 0 && (i - debut != 1 || oid[debut] > '2')) return nullptr;
        ++arcs;
        if (i == oid.size()) break;
        if (oid[i] != '.' || i + 1 == oid.size()) return nullptr;
        ++i;
    }
    if (arcs < 2) return nullptr;
    // The argument 1 makes OpenSSL read numeric form only, never a name.
    Objet o = tenir(OBJ_txt2obj(std::string(oid).c_str(), 1));
    if (!o) ERR_clear_error();
    return o;
}

bool possedeExtension(X509* certificat, const ASN1_OBJECT* oid) {
    // Index -1 searches from the first extension; present is enough, critical or not.
    return certificat && oid && X509_get_ext_by_OBJ(certificat, oid, -1) >= 0;
}

std::optional<std::string> uniteOrganisation(X509* certificat) {
    if (!certificat) return std::nullopt;
    X509_NAME* sujet = X509_get_subject_name(certificat);
    // Only the first organizational unit of the subject is read.
    int i = X509_NAME_get_index_by_NID(sujet, NID_organizationalUnitName, -1);
    if (i < 0) return std::nullopt;
    ASN1_STRING* valeur = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(sujet, i));
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, valeur);
    if (n < 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    std::string resultat(reinterpret_cast<char*>(utf8), std::size_t(n));
    OPENSSL_free(utf8);
    // A value with a zero byte is refused rather than returned with it inside.
    if (resultat.find('\0') != std::string::npos) return std::nullopt;
    return resultat;
}

}  // namespace Signature
