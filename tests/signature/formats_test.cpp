// CodeResources and the single-file trailer: what is written reads back, and
// malformed or absurd input is refused with a status, never trusted.

#include <gtest/gtest.h>

#include "platform/signature/constantes.h"
#include "platform/signature/remorque.h"
#include "platform/signature/ressources.h"
#include "platform/signature/statut.h"

namespace {

using namespace Signature;

// Builds a bundle-type Ressources with exactly two entries: the executable, keyed by its own path
// and carrying a hash, and a link whose target has a space and a leading "..". The refusal rows
// below edit the exact strings set here, so changing any of them means updating those patterns
// too.
Ressources paquetExemple() {
    Ressources r;
    r.type = Ressources::Type::paquet;
    r.identifiant = "com.quaderlin.orvane.agent";
    r.executable = "Contents/MacOS/Orvane Agent";
    Entree exe;
    exe.empreinte = sha256("exe");
    r.entrees.emplace(r.executable, exe);
    Entree lien;
    lien.type = Entree::Type::lien;
    lien.cible = "../Resources/a b.txt";
    r.entrees.emplace("Contents/MacOS/lien", lien);
    return r;
}

// Whatever serialiser writes, analyserRessources must read back into the same fields, both for a
// bundle with its entries and for a single file with its payload size and hash.
TEST(Ressources, AllerRetour) {
    Ressources p = paquetExemple();
    Ressources lu;
    ASSERT_EQ(succes, analyserRessources(serialiser(p), lu));
    EXPECT_EQ(Ressources::Type::paquet, lu.type);
    EXPECT_EQ(p.identifiant, lu.identifiant);
    EXPECT_EQ(p.executable, lu.executable);
    ASSERT_EQ(2u, lu.entrees.size());
    EXPECT_EQ(sha256("exe"), lu.entrees.at(p.executable).empreinte);
    EXPECT_EQ("../Resources/a b.txt", lu.entrees.at("Contents/MacOS/lien").cible);

    Ressources f;
    f.type = Ressources::Type::fichier;
    f.identifiant = "img";
    // 123456789012 is above 2^32 (4294967296), so a payload size held in 32 bits anywhere between
    // serialiser and analyserRessources would not come back equal.
    f.tailleCharge = 123456789012ull;
    f.empreinteCharge = sha256("charge");
    ASSERT_EQ(succes, analyserRessources(serialiser(f), lu));
    EXPECT_EQ(Ressources::Type::fichier, lu.type);
    EXPECT_EQ(f.tailleCharge, lu.tailleCharge);
    EXPECT_EQ(f.empreinteCharge, lu.empreinteCharge);
}

// Each row edits a valid serialisation into one that must be refused.
TEST(Ressources, FormesRefusees) {
    const std::string valide = serialiser(paquetExemple());
    // Edits only the first occurrence of de, in a copy of the valid text. The EXPECT_NE names a
    // pattern that no longer occurs, since that row would otherwise test an unedited document.
    auto remplacer = [&](std::string_view de, std::string_view vers) {
        std::string s = valide;
        auto i = s.find(de);
        EXPECT_NE(std::string::npos, i) << de;
        if (i != std::string::npos) s.replace(i, de.size(), vers);
        return s;
    };
    const std::string cas[] = {
        "",
        "not xml",
        valide.substr(0, valide.size() / 2),
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>",
        remplacer("<integer>1</integer>", "<integer>2</integer>"),
        remplacer("<string>paquet</string>", "<string>autre</string>"),
        remplacer("<key>identifiant</key>", "<key>identifier</key>"),
        remplacer("<string>com.quaderlin.orvane.agent</string>", "<string></string>"),
        remplacer("<string>Contents/MacOS/Orvane Agent</string>", "<string>Contents/MacOS/absent</string>"),
        remplacer("<string>Contents/MacOS/Orvane Agent</string>", "<string>Contents/MacOS/lien</string>"),
        remplacer("<key>Contents/MacOS/lien</key>", "<key>/etc/passwd</key>"),
        remplacer("<key>Contents/MacOS/lien</key>", "<key>Contents/../../x</key>"),
        remplacer("<key>Contents/MacOS/lien</key>", "<key>Contents//x</key>"),
        remplacer("<key>Contents/MacOS/lien</key>", "<key>Contents/./x</key>"),
        remplacer("<key>Contents/MacOS/lien</key>", "<key>Contents/_CodeSignature/Ticket</key>"),
        remplacer("<key>lien</key>", "<key>sha256</key>"),
        remplacer("<key>format</key>", "<key>extra</key><string/><key>format</key>"),
        remplacer("<key>sha256</key>", "<key>sha1</key>"),
        // A NUL in a key or a text would make libplist abort.
        remplacer("<key>Contents/MacOS/lien</key>", "<key>Contents/MacOS/li&#0;en</key>"),
        remplacer("<string>com.quaderlin.orvane.agent</string>", "<string>com&#x0;</string>"),
        remplacer("<string>com.quaderlin.orvane.agent</string>", std::string("<string>com\0x</string>", 19)),
    };
    // Every row must be refused, and a refused parse must leave no entries in lu, so a caller
    // never sees a partly filled record.
    for (const auto& c : cas) {
        Ressources lu;
        EXPECT_NE(succes, analyserRessources(c, lu)) << c;
        EXPECT_TRUE(lu.entrees.empty());
    }
    Ressources lu;
    // A text one byte over ressourcesMax gives limiteDepassee even though it is not XML at all, so
    // the size limit is checked before the content is parsed.
    EXPECT_EQ(limiteDepassee, analyserRessources(std::string(ressourcesMax + 1, '<'), lu));
}

TEST(Ressources, CheminsScelles) {
    struct {
        const char* chemin;
        bool admis;
    } cas[] = {
        {"Contents/Info.plist", true},        {"a", true},
        {"Contents/_CodeSignatureX", true},   {"..a/b", true},
        {"", false},                          {"/a", false},
        {"a/", false},                        {"a//b", false},
        {"a/./b", false},                     {"a/../b", false},
        {"..", false},                        {"Contents/_CodeSignature", false},
        {"Contents/_CodeSignature/x", false},
    };
    // Accepted: relative paths whose components are all non-empty and neither "." nor "..". "..a"
    // and "_CodeSignatureX" pass because only whole components are compared. Refused: empty,
    // absolute, trailing slash, and _CodeSignature itself or anything under it.
    for (const auto& c : cas) EXPECT_EQ(c.admis, cheminScelle(c.chemin)) << c.chemin;
}

// Appends three 64-bit values little-endian, then the magic: byte i of v is (v >> 8i) & 0xff, so 1
// becomes 01 followed by seven zero bytes. The rows below treat a, b and c as lengths of sections
// at the end of the body; with body "RS", the values 1, 1, 0 are the consistent split.
std::string avecPied(std::string_view corps, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                     std::string_view magie = magieRemorque) {
    std::string s(corps);
    for (std::uint64_t v : {a, b, c})
        for (int i = 0; i < 8; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
    s += magie;
    return s;
}

TEST(Remorque, AllerRetour) {
    Remorque r;
    r.tailleCharge = 5;
    r.ressources = "RES";
    r.signature = "SIGNATURE";
    r.ticket = "TK";
    // The five bytes before the trailer are the payload, matching tailleCharge 5.
    std::string fichier = "12345" + composerRemorque(r);
    Remorque lu;
    ASSERT_EQ(succes, lireRemorque(fichier, lu));
    EXPECT_EQ(5u, lu.tailleCharge);
    EXPECT_EQ("RES", lu.ressources);
    EXPECT_EQ("SIGNATURE", lu.signature);
    EXPECT_EQ("TK", lu.ticket);

    // A zero-length payload and an empty ticket are both valid, so the trailer alone can be a
    // whole file.
    r.ticket.clear();
    r.tailleCharge = 0;
    ASSERT_EQ(succes, lireRemorque(composerRemorque(r), lu));
    EXPECT_EQ(0u, lu.tailleCharge);
    EXPECT_TRUE(lu.ticket.empty());
}

TEST(Remorque, TronqueeOuAbsurde) {
    // 2^64-1 wraps around when added to any other length; each field set to it, one at a time,
    // must be refused as over the limit.
    const std::uint64_t enorme = ~0ull;
    struct {
        std::string fichier;
        int attendu;
    } cas[] = {
        {"", nonSigne},
        {std::string(taillePied - 1, 'x'), nonSigne},
        {"payload without any trailer at all........", nonSigne},
        {avecPied("RS", 1, 1, 0, "ORVSIG02"), nonSigne},
        {avecPied("RS", 1, 1, 0).substr(1), formatInvalide},  // truncated at the front
        {avecPied("RS", 0, 2, 0), formatInvalide},
        {avecPied("RS", 2, 0, 0), formatInvalide},
        {avecPied("RS", 2, 1, 0), formatInvalide},  // longer than the file
        {avecPied("RS", enorme, 1, 0), limiteDepassee},
        {avecPied("RS", 1, enorme, 0), limiteDepassee},
        {avecPied("RS", 1, 1, enorme), limiteDepassee},
        {avecPied("RS", ressourcesMax, cmsMax, cmsMax), formatInvalide},
        {avecPied("RS", 1, 1, 0), succes},
    };
    // Too short or wrong magic means no trailer at all (nonSigne). A zero resources or signature
    // length, or lengths adding up to more than the file, is formatInvalide. The row at
    // ressourcesMax and cmsMax is within the limits yet far longer than the file, so it is a
    // format error, not a limit error.
    for (const auto& c : cas) {
        Remorque lu;
        EXPECT_EQ(c.attendu, lireRemorque(c.fichier, lu)) << c.fichier.size();
    }
}

}  // namespace
