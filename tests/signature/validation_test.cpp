// Static validation of signed bundles and single files: what the development
// PKI's leaves satisfy, and every way of tampering that must be caught.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "atelier.h"
#include "platform/signature/remorque.h"
#include "platform/signature/signature.h"
#include "platform/signature/signeur.h"

namespace fs = std::filesystem;
using namespace Signature;
using namespace atelier;

namespace {

// The flags for every bundle check in this file; files are checked with 0.
constexpr std::uint32_t drapeauxApp = drapeauToutesArchitectures | drapeauImbrique | drapeauStrict;

struct CasAllerRetour {
    const char* feuille;
    std::string_view identifiant;
    const char* version;
    bool agrafe;
    // pair, equipe and app are the expected outcomes for exigencePair, exigenceEquipe and
    // exigenceApp.
    bool pair, equipe, app;  // expected for a bundle; a file has no Info.plist, so never `pair`
};

// Read from the rows: pair holds only for the appstore or testflight leaf with idOrvane, at 142 or
// 1000 but not 99 or 141; equipe only for the devid leaf once stapled, whatever the identifier;
// app also needs idAgent. The autre-equipe and sans-marqueur leaves meet none.
const CasAllerRetour casAllerRetour[] = {
    {"appstore", idOrvane, "142", false, true, false, false},
    {"testflight", idOrvane, "1000", false, true, false, false},
    {"appstore", idOrvane, "99", false, false, false, false},
    {"appstore", idAgent, "142", true, false, false, false},
    {"testflight", idOrvane, "141", true, false, false, false},
    {"devid", idAgent, "142", true, false, true, true},
    {"devid", idOrvane, "142", true, false, true, false},
    {"devid", idAgent, "142", false, false, false, false},
    {"autre-equipe", idAgent, "142", true, false, false, false},
    {"sans-marqueur", idAgent, "142", true, false, false, false},
    {"sans-marqueur", idOrvane, "142", true, false, false, false},
};

// Each row gets a new directory with a bundle and a 4096-byte file, signed and, if agrafe, stapled
// the same way. Plain verification always succeeds; only the requirements vary.
TEST(AllerRetour, PaquetsEtFichiersSelonLeurFeuille) {
    for (const auto& c : casAllerRetour) {
        SCOPED_TRACE(std::string(c.feuille) + " " + std::string(c.identifiant) + " " + c.version +
                     (c.agrafe ? " agrafe" : ""));
        std::string d = dossierTemporaire();
        std::string paquet = creerPaquet(d, "Orvane", c.version);
        std::string fichier = creerFichier(d, "image.dmg", 4096);
        for (const std::string& chemin : {paquet, fichier}) {
            signer(chemin, c.feuille, c.identifiant);
            if (c.agrafe) agrafer(chemin);
            bool estPaquet = chemin == paquet;
            std::uint32_t drapeaux = estPaquet ? drapeauxApp : 0;
            EXPECT_EQ(succes, verifier(chemin, drapeaux));
            // A file never meets exigencePair, even in a row where the bundle does.
            EXPECT_EQ(c.pair && estPaquet ? succes : exigenceNonSatisfaite, verifier(chemin, drapeaux, exigencePair));
            EXPECT_EQ(c.equipe ? succes : exigenceNonSatisfaite, verifier(chemin, drapeaux, exigenceEquipe));
            EXPECT_EQ(c.app ? succes : exigenceNonSatisfaite, verifier(chemin, drapeaux, exigenceApp));
        }
    }
}

// Signatures that are about to be tampered with: a notarized Developer ID bundle and file.
class Falsification : public ::testing::Test {
public:
    // A fresh directory and a devid-signed, stapled bundle that must pass exigenceApp, so every
    // tampering starts from a known-good state.
    void SetUp() override {
        dossier = dossierTemporaire();
        paquet = creerPaquet(dossier, "Orvane");
        signer(paquet, "devid", idAgent);
        agrafer(paquet);
        ASSERT_EQ(succes, verifier(paquet, drapeauxApp, exigenceApp));
    }
    // Another bundle signed with the same leaf and identifier but a different a.txt: its signature
    // pieces are valid, but for other content.
    std::string autrePaquet(std::string_view contenu) {
        std::string d = dossierTemporaire();
        std::string p = creerPaquet(d, "Orvane");
        ecrire(p + "/Contents/Resources/a.txt", contenu);
        signer(p, "devid", idAgent);
        agrafer(p);
        return p;
    }
    std::string sig(const std::string& p, const char* nom) { return p + "/Contents/_CodeSignature/" + nom; }

    std::string dossier, paquet;
};

TEST_F(Falsification, ToutChangementDuPaquetEstVu) {
    struct Cas {
        const char* quoi;
        std::function<void(Falsification&)> falsifier;
        int attendu;
    };
    const std::string res = "/Contents/Resources/";
    // Each case changes one thing and names the status it must cause. Adding an empty directory is
    // the one change that passes, so a directory holding nothing is not part of the seal.
    const Cas cas[] = {
        {"octet de l'executable", [](Falsification& f) { inverserOctet(f.paquet + "/Contents/MacOS/Orvane", 3); },
         ressourceModifiee},
        {"octet d'Info.plist", [](Falsification& f) { inverserOctet(f.paquet + "/Contents/Info.plist", 60); },
         ressourceModifiee},
        {"octet d'un sous-dossier", [&](Falsification& f) { inverserOctet(f.paquet + res + "sous/b.bin", 0); },
         ressourceModifiee},
        {"fichier ajoute", [&](Falsification& f) { ecrire(f.paquet + res + "nouveau", "x"); }, ressourceAjoutee},
        {"dossier vide ajoute", [&](Falsification& f) { fs::create_directory(f.paquet + res + "vide"); }, succes},
        {"fichier retire", [&](Falsification& f) { fs::remove(f.paquet + res + "a.txt"); }, ressourceManquante},
        {"fichier devenu lien vers une copie",
         [&](Falsification& f) {
             ecrire(f.paquet + res + "copie", "premier\n");
             fs::remove(f.paquet + res + "a.txt");
             // A link where a file was sealed is a type change, whatever the link leads to.
             fs::create_symlink("copie", f.paquet + res + "a.txt");
         },
         ressourceType},
        {"dossier devenu lien vers une copie hors du paquet",
         [&](Falsification& f) {
             // Resources is copied out with its links kept as links, then replaced by a link to
             // the copy: same contents, but a directory became a link.
             fs::copy(f.paquet + "/Contents/Resources", f.dossier + "/copie",
                      fs::copy_options::recursive | fs::copy_options::copy_symlinks);
             fs::remove_all(f.paquet + "/Contents/Resources");
             fs::create_directory_symlink(f.dossier + "/copie", f.paquet + "/Contents/Resources");
         },
         ressourceType},
        {"fichier devenu tube",
         [&](Falsification& f) {
             // A named pipe where a sealed file was.
             fs::remove(f.paquet + res + "a.txt");
             ::mkfifo((f.paquet + res + "a.txt").c_str(), 0644);
         },
         ressourceType},
        {"lien redirige",
         [&](Falsification& f) {
             fs::remove(f.paquet + res + "lien");
             // The link stays a link but points to another sealed file, so its sealed target
             // differs: a modification, not a type change.
             fs::create_symlink("sous/b.bin", f.paquet + res + "lien");
         },
         ressourceModifiee},
        {"lien devenu fichier",
         [&](Falsification& f) {
             fs::remove(f.paquet + res + "lien");
             ecrire(f.paquet + res + "lien", "premier\n");
         },
         ressourceType},
        {"octet de CodeResources", [](Falsification& f) { inverserOctet(f.sig(f.paquet, "CodeResources"), 300); },
         signatureInvalide},
        {"octet d'un certificat de CodeSignature",
         [](Falsification& f) { inverserOctet(f.sig(f.paquet, "CodeSignature"), 100); }, formatInvalide},
        {"dernier octet de CodeSignature",
         [](Falsification& f) {
             std::string s = f.sig(f.paquet, "CodeSignature");
             // Byte 100 leaves CodeSignature unreadable (formatInvalide), while the last byte
             // leaves it readable but not valid (signatureInvalide).
             inverserOctet(s, fs::file_size(s) - 1);
         },
         signatureInvalide},
        {"CodeSignature retire", [](Falsification& f) { fs::remove(f.sig(f.paquet, "CodeSignature")); }, nonSigne},
        {"CodeResources retire", [](Falsification& f) { fs::remove(f.sig(f.paquet, "CodeResources")); }, nonSigne},
        {"piece en trop dans _CodeSignature", [](Falsification& f) { ecrire(f.sig(f.paquet, "Autre"), "x"); },
         ressourceAjoutee},
        {"signature d'un autre paquet",
         [](Falsification& f) {
             std::string autre = f.autrePaquet("autre\n");
             // Another bundle's CodeSignature over this bundle's CodeResources does not verify.
             fs::copy_file(f.sig(autre, "CodeSignature"), f.sig(f.paquet, "CodeSignature"),
                           fs::copy_options::overwrite_existing);
         },
         signatureInvalide},
        {"toute la signature d'un autre paquet",
         [](Falsification& f) {
             std::string autre = f.autrePaquet("autre\n");
             // Copying all three pieces gives a whole signature valid for the other bundle; only
             // a.txt's different content is left to catch it.
             for (const char* n : {"CodeResources", "CodeSignature", "Ticket"})
                 fs::copy_file(f.sig(autre, n), f.sig(f.paquet, n), fs::copy_options::overwrite_existing);
         },
         ressourceModifiee},
        {"ticket d'un autre paquet",
         [](Falsification& f) {
             // In each ticket case the code signature itself stays valid; a ticket from another
             // bundle, none, a truncated one or one not from the notary leaves exigenceApp unmet.
             fs::copy_file(f.sig(f.autrePaquet("autre\n"), "Ticket"), f.sig(f.paquet, "Ticket"),
                           fs::copy_options::overwrite_existing);
         },
         exigenceNonSatisfaite},
        {"ticket retire", [](Falsification& f) { fs::remove(f.sig(f.paquet, "Ticket")); }, exigenceNonSatisfaite},
        {"ticket tronque",
         [](Falsification& f) {
             std::string t = lire(f.sig(f.paquet, "Ticket"));
             ecrire(f.sig(f.paquet, "Ticket"), t.substr(0, t.size() - 1));
         },
         exigenceNonSatisfaite},
        {"ticket signe par un developpeur, pas par le notaire",
         [](Falsification& f) {
             std::string erreur;
             // Staples with the devid identity instead of the notary's.
             ASSERT_EQ(succes, agrafer(f.paquet, identite("devid"), erreur)) << erreur;
         },
         exigenceNonSatisfaite},
        {"resigne par une chaine vers une autre racine",
         [](Falsification& f) {
             std::string autrePki = f.dossier + "/pki-etrangere";
             // Makes a separate PKI with the build's script and re-signs with its devid leaf, so
             // the chain no longer ends at the build's root.
             ASSERT_EQ(0, executer("sh " ORVANE_SCRIPT_PKI " " + autrePki));
             signer(f.paquet, "devid", idAgent, autrePki);
         },
         chaineHorsAncre},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.quoi);
        // SetUp runs again for each case, giving a new directory and bundle, so no case inherits
        // another's tampering.
        SetUp();
        c.falsifier(*this);
        EXPECT_EQ(c.attendu, verifier(paquet, drapeauxApp, exigenceApp));
    }
}

// Without drapeauStrict an unsealed addition passes, but a missing sealed file is caught in both
// modes.
TEST_F(Falsification, SansStrictUnAjoutPasseMaisPasUnRetrait) {
    ecrire(paquet + "/Contents/Resources/nouveau", "x");
    EXPECT_EQ(succes, verifier(paquet, 0, exigenceApp));
    EXPECT_EQ(ressourceAjoutee, verifier(paquet, drapeauStrict, exigenceApp));
    fs::remove(paquet + "/Contents/Resources/a.txt");
    EXPECT_EQ(ressourceManquante, verifier(paquet, 0, exigenceApp));
}

TEST(Liens, HorsDuPaquetRefusesEnStrict) {
    struct {
        const char* emplacement;
        const char* cible;
        int strict;
    } cas[] = {
        {"Contents/Resources/dedans", "sous/b.bin", succes},
        {"Contents/Resources/remonte", "../Info.plist", succes},
        {"Contents/Resources/pendant", "absent", succes},
        {"Contents/Resources/absolu", "/etc/passwd", lienHorsPaquet},
        {"Contents/Resources/dehors", "../../../x", lienHorsPaquet},
        {"Contents/Resources/boucle", "boucle", lienHorsPaquet},
    };
    // Every link signs and passes without flags. Strict refuses an absolute target, one climbing
    // out of the bundle and a link to itself, while "../Info.plist" from Resources stays in
    // Contents and a dangling target is accepted.
    for (const auto& c : cas) {
        SCOPED_TRACE(c.emplacement);
        std::string p = creerPaquet(dossierTemporaire(), "Orvane");
        fs::create_symlink(c.cible, p + "/" + c.emplacement);
        signer(p, "devid", idAgent);
        EXPECT_EQ(succes, verifier(p, 0));
        EXPECT_EQ(c.strict, verifier(p, drapeauStrict));
    }
}

// Each link's text stays inside, but followed one after the other they leave.
TEST(Liens, UneChaineDeLiensQuiSortEstVue) {
    std::string p = creerPaquet(dossierTemporaire(), "Orvane");
    fs::create_symlink("..", p + "/Contents/haut");
    // evasion, in Contents/Resources, reads "../haut/..", which as text is just Contents; but
    // Contents/haut is itself a link to "..", the bundle root, so following both ends at the
    // bundle's parent.
    fs::create_symlink("../haut/..", p + "/Contents/Resources/evasion");
    signer(p, "devid", idAgent);
    EXPECT_EQ(succes, verifier(p, 0));
    EXPECT_EQ(lienHorsPaquet, verifier(p, drapeauStrict));
}

TEST(Imbrique, UnPaquetImbriqueAltereEstVuAvecLeDrapeau8) {
    std::string d = dossierTemporaire();
    std::string externe = creerPaquet(d, "Orvane");
    std::string items = externe + "/Contents/Library/LoginItems";
    fs::create_directories(items);
    std::string interne = creerPaquet(items, "Aide");
    // The inner bundle is signed first, so the outer seal covers its finished signature.
    signer(interne, "devid", "com.quaderlin.orvane.agent.aide");
    signer(externe, "devid", idAgent);
    EXPECT_EQ(succes, verifier(externe, drapeauxApp));

    // Sealed again by the outer signature after the change, so only the nested check can see it.
    inverserOctet(interne + "/Contents/Resources/a.txt", 0);
    signer(externe, "devid", idAgent);
    EXPECT_EQ(succes, verifier(externe, 0));
    EXPECT_EQ(succes, verifier(externe, drapeauStrict));
    // drapeauImbrique is the flag that fails, alone and inside drapeauxApp.
    EXPECT_EQ(imbriqueInvalide, verifier(externe, drapeauImbrique));
    EXPECT_EQ(imbriqueInvalide, verifier(externe, drapeauxApp));

    // An unsigned bundle nested inside is not nested code that validates either.
    fs::remove_all(interne + "/Contents/_CodeSignature");
    signer(externe, "devid", idAgent);
    // The outer re-sign seals the inner bundle without its signature pieces, and the nested check
    // still refuses it.
    EXPECT_EQ(imbriqueInvalide, verifier(externe, drapeauxApp));
}

// A 64 KiB file signed with the devid leaf and stapled; taille is its size with the trailer, taken
// before any test changes it.
class FichierSigne : public ::testing::Test {
protected:
    void SetUp() override {
        fichier = creerFichier(dossierTemporaire(), "image.dmg", 64 * 1024);
        signer(fichier, "devid", idAgent);
        agrafer(fichier);
        taille = fs::file_size(fichier);
        ASSERT_EQ(succes, verifier(fichier, 0, exigenceApp));
    }
    std::string fichier;
    std::uint64_t taille = 0;
};

TEST_F(FichierSigne, ChaqueOctetDeLaRemorqueCompte) {
    std::string original = lire(fichier);
    Remorque r;
    ASSERT_EQ(succes, lireRemorque(original, r));
    // Each byte from tailleCharge, where the payload ends and the trailer starts, to the end is
    // flipped alone and must fail; flipping it again restores it, and the final comparison proves
    // the file came back whole.
    for (std::uint64_t i = r.tailleCharge; i < taille; ++i) {
        inverserOctet(fichier, i);
        EXPECT_NE(succes, verifier(fichier, 0, exigenceApp)) << "octet " << i << " de " << taille;
        inverserOctet(fichier, i);
    }
    ASSERT_EQ(original, lire(fichier));
}

TEST_F(FichierSigne, CorpsTronqueOuAllonge) {
    // 0, 32768 and 65535 are the first, middle and last bytes of the 65536-byte payload.
    for (std::uint64_t i : {std::uint64_t(0), std::uint64_t(32768), std::uint64_t(65535)}) {
        inverserOctet(fichier, i);
        EXPECT_EQ(ressourceModifiee, verifier(fichier, 0, exigenceApp)) << i;
        inverserOctet(fichier, i);
    }
    std::string original = lire(fichier);
    // One byte more or less at the end moves the trailer's foot off the end, so the file reads as
    // unsigned; a byte less at the front keeps the trailer whole but shifts the payload, so it
    // reads as modified.
    ecrire(fichier, original + "x");
    EXPECT_EQ(nonSigne, verifier(fichier, 0, exigenceApp));
    ecrire(fichier, original.substr(0, original.size() - 1));
    EXPECT_EQ(nonSigne, verifier(fichier, 0, exigenceApp));
    ecrire(fichier, original.substr(1));
    EXPECT_EQ(ressourceModifiee, verifier(fichier, 0, exigenceApp));
    ecrire(fichier, "");
    EXPECT_EQ(nonSigne, verifier(fichier, 0, exigenceApp));
}

TEST_F(FichierSigne, ResignerRemplaceLaRemorqueEtSonTicket) {
    // Re-signing replaces the stapled trailer: the payload size stays 65536 instead of taking in
    // the old trailer, and the ticket is gone, so only exigenceApp fails.
    signer(fichier, "devid", idAgent);
    Remorque r;
    ASSERT_EQ(succes, lireRemorque(lire(fichier), r));
    EXPECT_EQ(64u * 1024, r.tailleCharge);
    EXPECT_TRUE(r.ticket.empty());
    EXPECT_EQ(succes, verifier(fichier, 0));
    EXPECT_EQ(exigenceNonSatisfaite, verifier(fichier, 0, exigenceApp));
}

// Leaves minted here from the build's intermediate, with what the PKI's lack.
std::string emettre(const std::string& dossier, const std::string& nom, const std::string& extensions) {
    std::string cnf = dossier + "/" + nom + ".cnf";
    // The leaf is marked as no CA with digital signature usage, plus the case's own extensions, in
    // section ext.
    ecrire(cnf, "[ext]\nbasicConstraints = critical, CA:FALSE\nkeyUsage = critical, digitalSignature\n" + extensions +
                    "\n");
    std::string base = dossier + "/" + nom;
    std::string p = pki();
    // A P-256 key, a request whose OU is the team, and a certificate from the build's intermediate
    // valid for 30 days.
    std::string cmd = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + base +
                      ".key && openssl req -new -key " + base + ".key -subj '/CN=" + nom +
                      "/OU=QK7H4Z2M9W' -out " + base + ".csr && openssl x509 -req -in " + base + ".csr -CA " + p +
                      "/intermediaire.pem -CAkey " + p + "/intermediaire.key -set_serial 7 -days 30 -extfile " + cnf +
                      " -extensions ext -out " + base + ".pem";
    std::string sortie;
    EXPECT_EQ(0, executer(cmd, &sortie)) << sortie;
    // The intermediate is copied beside the new leaf so that signer, given this directory, finds
    // both the leaf and its chain there.
    fs::copy_file(p + "/intermediaire.pem", dossier + "/intermediaire.pem", fs::copy_options::overwrite_existing);
    return dossier;
}

TEST(Certificats, UsageEtExtensionsCritiques) {
    struct {
        const char* nom;
        const char* extensions;
        int attendu;
    } cas[] = {
        {"propre", "extendedKeyUsage = codeSigning\n1.2.840.113635.100.6.1.13 = critical, DER:05:00", succes},
        {"critique-inconnue", "extendedKeyUsage = codeSigning\n1.2.3.4.5 = critical, DER:05:00", chaineHorsAncre},
        {"sans-usage-code", "extendedKeyUsage = emailProtection", usageCertificat},
        {"sans-usage-etendu", "", usageCertificat},
        {"notaire-comme-signataire", "extendedKeyUsage = 2.25.279043280953543001564785210336561211744",
         usageCertificat},
    };
    // Only the leaf's extensions vary: an unknown critical extension breaks the chain check, and a
    // leaf without the code-signing usage is refused for its usage.
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        std::string d = dossierTemporaire();
        emettre(d, c.nom, c.extensions);
        std::string f = creerFichier(d, "f", 100);
        signer(f, c.nom, idAgent, d);
        EXPECT_EQ(c.attendu, verifier(f, 0));
    }
    // The build's notary signs tickets, not code.
    std::string f = creerFichier(dossierTemporaire(), "f", 100);
    // The notary's leaf is refused for usage too.
    signer(f, "notaire", idAgent);
    EXPECT_EQ(usageCertificat, verifier(f, 0));
}

TEST(Informations, LuesDeLaSignatureMemeHorsExigence) {
    std::string d = dossierTemporaire();
    std::string p = creerPaquet(d, "Orvane");
    CodeStatique code;
    // The code object is made once, with a trailing slash, and reused across re-signings: each
    // informations call sees what is on disk at that moment.
    ASSERT_EQ(succes, codeStatique(p + "/", code));
    Informations infos;
    EXPECT_EQ(nonSigne, informations(code, infos));
    EXPECT_FALSE(infos.identifiant);

    signer(p, "autre-equipe", idOrvane);
    ASSERT_EQ(succes, informations(code, infos));
    EXPECT_EQ(std::string(idOrvane), infos.identifiant.value_or(""));
    EXPECT_EQ("X8P3N5R2TL", infos.equipe.value_or(""));
    EXPECT_EQ(p + "/Contents/MacOS/Orvane", infos.executable.value_or(""));
    std::string chemin;
    ASSERT_EQ(succes, cheminPaquet(code, chemin));
    // cheminPaquet gives the path without the trailing slash passed to codeStatique.
    EXPECT_EQ(p, chemin);

    // A chain to another root still names its identifier, for the refusal's
    // log line, but its team (the same OU text) is nobody's.
    std::string autrePki = d + "/pki-etrangere";
    ASSERT_EQ(0, executer("sh " ORVANE_SCRIPT_PKI " " + autrePki));
    signer(p, "devid", idAgent, autrePki);
    ASSERT_EQ(succes, informations(code, infos));
    EXPECT_EQ(std::string(idAgent), infos.identifiant.value_or(""));
    // The identifier is read, but no team is given for the foreign chain.
    EXPECT_FALSE(infos.equipe);
    EXPECT_EQ(chaineHorsAncre, verifier(p, 0));

    // Large CodeResources are parsed only once their chain leads to the
    // root: anyone can sign megabytes with a certificate of their own.
    ASSERT_EQ(0, executer("mkdir -p '" + p + "/Contents/Resources'"));
    // 700 one-byte files push CodeResources past 64 << 10 = 65536 bytes.
    for (int i = 0; i < 700; ++i) creerFichier(p + "/Contents/Resources", "r" + std::to_string(i), 1);
    signer(p, "devid", idAgent, autrePki);
    ASSERT_GT(lire(p + "/Contents/_CodeSignature/CodeResources").size(), std::size_t(64) << 10);
    // Under the foreign chain that size gives limiteDepassee; re-signed with the build's appstore
    // leaf, the same size is parsed.
    EXPECT_EQ(limiteDepassee, informations(code, infos));
    signer(p, "appstore", idOrvane);
    EXPECT_EQ(succes, informations(code, infos));
    EXPECT_EQ(std::string(idOrvane), infos.identifiant.value_or(""));

    // Altered CodeResources are not read at all.
    inverserOctet(p + "/Contents/_CodeSignature/CodeResources", 200);
    EXPECT_EQ(signatureInvalide, informations(code, infos));
    // A failed read also clears identifiant.
    EXPECT_FALSE(infos.identifiant);
}

TEST(Informations, FichierSeul) {
    std::string f = creerFichier(dossierTemporaire(), "image.dmg", 1000);
    signer(f, "testflight", idOrvane);
    CodeStatique code;
    ASSERT_EQ(succes, codeStatique(f, code));
    Informations infos;
    ASSERT_EQ(succes, informations(code, infos));
    EXPECT_EQ(std::string(idOrvane), infos.identifiant.value_or(""));
    EXPECT_EQ("QK7H4Z2M9W", infos.equipe.value_or(""));
    // For a lone file the executable is the file itself.
    EXPECT_EQ(f, infos.executable.value_or(""));
}

// libplist aborts on an XML text holding a raw NUL byte when it is read the
// usual way; such a value is simply not usable, at signing and at checking.
TEST(InfoPlist, TexteAvecNul) {
    std::string p = creerPaquet(dossierTemporaire(), "Orvane");
    std::string info = lire(p + "/Contents/Info.plist");
    // ">142<" (5 characters) becomes 6 bytes with a NUL inside the version. Signing still works
    // and a requirement reading no info[...] key passes, but exigencePair, which reads the
    // version, fails.
    ecrire(p + "/Contents/Info.plist", info.replace(info.find(">142<"), 5, std::string(">150\0<", 6)));
    signer(p, "appstore", idOrvane);
    EXPECT_EQ(succes, verifier(p, drapeauxApp, "anchor apple generic"));
    EXPECT_EQ(exigenceNonSatisfaite, verifier(p, drapeauxApp, exigencePair));

    info = lire(p + "/Contents/Info.plist");
    // A NUL in another Info.plist text makes signerPaquet itself refuse with formatInvalide.
    ecrire(p + "/Contents/Info.plist", info.replace(info.find(">Orvane<"), 8, std::string(">Orv\0ane<", 10)));
    std::string erreur;
    EXPECT_EQ(formatInvalide, signerPaquet(p, identite("appstore"), idOrvane, erreur));
}

TEST(Api, ArgumentsRefuses) {
    CodeStatique code;
    // Empty, missing and a device node are all cheminInvalide, and a failed codeStatique leaves
    // code invalid.
    EXPECT_EQ(cheminInvalide, codeStatique("", code));
    EXPECT_EQ(cheminInvalide, codeStatique("/nulle/part", code));
    EXPECT_EQ(cheminInvalide, codeStatique("/dev/null", code));
    EXPECT_FALSE(code.valide());
    Exigence e;
    ASSERT_EQ(succes, exigence("notarized", e));
    // An invalid code object is refused as an argument, both for checking and for informations.
    EXPECT_EQ(argumentInvalide, verifierStatique(code, 0, e));
    Informations infos;
    EXPECT_EQ(argumentInvalide, informations(code, infos));

    std::string p = creerPaquet(dossierTemporaire(), "Orvane");
    signer(p, "devid", idAgent);
    ASSERT_EQ(succes, codeStatique(p, code));
    // Flag values 2 and 1 << 31 are refused, as is a default Exigence.
    EXPECT_EQ(drapeauxInvalides, verifierStatique(code, 2, e));
    EXPECT_EQ(drapeauxInvalides, verifierStatique(code, 1u << 31, e));
    EXPECT_EQ(argumentInvalide, verifierStatique(code, 0, Exigence{}));
    // A plain unsigned file gives nonSigne.
    EXPECT_EQ(nonSigne, verifier(creerFichier(dossierTemporaire(), "nu", 10), 0));
}

}  // namespace
