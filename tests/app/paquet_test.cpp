// Bundles and their information files.

#include <filesystem>
#include <fstream>

#include <plist/plist.h>
#include <pthread.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paquet.h"
#include "platform/plist.h"
#include "tests/support/bac.h"

TEST(Paquet, DepuisExecutable) {
    struct Cas {
        const char* exe;
        std::optional<std::string> paquet;
    } cas[] = {
        {"/Applications/Orvane Agent.app/Contents/MacOS/Orvane Agent", "/Applications/Orvane Agent.app"},
        {"/opt/X/Contents/MacOS/x", "/opt/X"},
        {"/usr/bin/x", std::nullopt},
        {"/Contents/MacOS/x", std::nullopt},
        {"/a/Contents/Resources/x", std::nullopt},
        {"x", std::nullopt},
    };
    for (const auto& c : cas) EXPECT_EQ(Paquet::paquetDe(c.exe), c.paquet) << c.exe;
}

TEST(Paquet, LectureDeInfoPlist) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>CFBundleShortVersionString</key><string>2.5</string>"
        "<key>CFBundleVersion</key><integer>7</integer></dict></plist>";
    EXPECT_EQ(Paquet::plistChaine(xml, "CFBundleShortVersionString"), "2.5");
    EXPECT_EQ(Paquet::plistChaine("\xEF\xBB\xBF" + xml, "CFBundleShortVersionString"), "2.5");
    EXPECT_EQ(Paquet::plistChaine(xml, "CFBundleVersion"), std::nullopt) << "not a text";
    EXPECT_EQ(Paquet::plistChaine(xml, "Absent"), std::nullopt);
    EXPECT_EQ(Paquet::plistChaine("<plist><array/></plist>", "X"), std::nullopt);
    EXPECT_EQ(Paquet::plistChaine("garbage", "X"), std::nullopt);
    EXPECT_EQ(Paquet::plistChaine("", "X"), std::nullopt);
    // A zero byte inside a text is refused, and must not stop the program
    // (the copying getter of the library aborts on it).
    using namespace std::string_literals;
    const std::string avecZero = "<plist><dict><key>a</key><string>x\0y</string></dict></plist>"s;
    EXPECT_EQ(Paquet::plistChaine(avecZero, "a"), std::nullopt);
    // The XML parser refuses that one; a binary list carries the zero byte
    // through, in the UTF-16 text "x\0y\u00e9" of key "a".
    const std::string binaireAvecZero =
        "bplist00\xd1\x01\x02\x51\x61\x64\x00x\x00\x00\x00y\x00\xe9\x08\x0b\x0d"
        "\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x16"s;
    EXPECT_EQ(Paquet::plistChaine(binaireAvecZero, "a"), std::nullopt);
    // Binary form.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "a", plist_new_string("b"));
    char* bin = nullptr;
    uint32_t longueur = 0;
    plist_to_bin(dict, &bin, &longueur);
    plist_free(dict);
    std::string binaire(bin, longueur);
    std::free(bin);
    ASSERT_TRUE(binaire.starts_with("bplist00"));
    EXPECT_EQ(Paquet::plistChaine(binaire, "a"), "b");

    essai::DossierTemporaire d;
    std::filesystem::create_directories(d.chemin() + "/B.app/Contents");
    std::ofstream(d.chemin() + "/B.app/Contents/Info.plist") << xml;
    EXPECT_EQ(Paquet::infoChaine(d.chemin() + "/B.app", "CFBundleShortVersionString"), "2.5");
    EXPECT_EQ(Paquet::infoChaine(d.chemin() + "/absent.app", "CFBundleShortVersionString"), std::nullopt);
}

namespace {

using Proprietes::profondeurMax;

std::string repete(std::string_view t, std::size_t n) {
    std::string r;
    for (std::size_t i = 0; i < n; ++i) r += t;
    return r;
}

// n arrays, each holding the next and then `dedans` at the innermost.
std::string tableauxXml(std::size_t n, std::string_view dedans = "") {
    return "<?xml version=\"1.0\"?><plist>" + repete("<array>", n) + std::string(dedans) +
           repete("</array>", n) + "</plist>";
}

// A binary list from its objects: each a marker byte and references to other
// objects by index (two bytes each), then the payload bytes of a scalar.
struct Objet {
    unsigned char marqueur;
    std::vector<unsigned> refs = {};
    std::string octets = {};
};

std::string binaire(const std::vector<Objet>& objets, unsigned racine = 0) {
    auto grand = [](std::string& s, std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
    };
    std::string s = "bplist00";
    std::vector<std::uint64_t> decalages;
    for (const auto& o : objets) {
        decalages.push_back(s.size());
        s += char(o.marqueur);
        if ((o.marqueur & 0x0F) == 0x0F && (o.marqueur >> 4) >= 0xA) {
            s += char(0x12);
            grand(s, (o.marqueur >> 4) == 0xD ? o.refs.size() / 2 : o.refs.size(), 4);
        }
        for (unsigned r : o.refs) grand(s, r, 2);
        s += o.octets;
    }
    const std::uint64_t table = s.size();
    for (auto d : decalages) grand(s, d, 4);
    s += std::string(6, '\0');
    s += char(4);
    s += char(2);
    grand(s, objets.size(), 8);
    grand(s, racine, 8);
    grand(s, table, 8);
    return s;
}

unsigned char tableau(std::size_t n) { return (unsigned char)(n < 15 ? 0xA0 | n : 0xAF); }

// n containers of the given marker, each holding the next; the last is empty.
std::vector<Objet> chaine(std::size_t n, unsigned char marqueur = 0xA1) {
    std::vector<Objet> o;
    for (unsigned i = 0; i + 1 < n; ++i) o.push_back({marqueur, {i + 1}});
    o.push_back({0xA0});
    return o;
}

// n dictionaries, each holding the next under key "k".
std::vector<Objet> chaineDict(std::size_t n) {
    std::vector<Objet> o{{0x51, {}, "k"}};
    for (unsigned i = 1; i < n; ++i) o.push_back({0xD1, {0, i + 1}});
    o.push_back({0xD0});
    return o;
}

bool lu(std::string_view contenu) { return bool(Proprietes::analyser(contenu)); }

// Runs f on a thread with the stack of the relay's connection threads.
void surPetitePile(std::function<void()> f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t t;
    auto corps = [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(0, pthread_create(&t, &attr, corps, &f));
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace

TEST(Proprietes, ImbricationXml) {
    const std::size_t m = profondeurMax;
    struct Cas {
        const char* nom;
        std::string xml;
        bool admis;
    } cas[] = {
        {"at the bound", tableauxXml(m), true},
        {"one over", tableauxXml(m + 1), false},
        {"dictionaries count too",
         "<plist>" + repete("<dict><key>k</key>", m + 1) + "<true/>" + repete("</dict>", m + 1) + "</plist>", false},
        {"closed siblings do not add up", tableauxXml(m - 2, repete("<array><dict></dict></array>", 300)), true},
        {"empty forms nest nothing",
         tableauxXml(m - 1, repete("<array/><dict/><array /><dict\n/><array></array/>", 300)), true},
        {"a declaration, a doctype and comments are skipped",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE plist SYSTEM \"x.dtd\">\n<!-- <dict> -->" +
             tableauxXml(m - 1, "<!-- </array> --><array/><string><![CDATA[<dict>]]></string>").substr(21),
         true},
        // What a scan that stopped at comments, CDATA or quotes would see as
        // closing tags, libplist does not.
        {"closings inside comments", "<plist>" + repete("<array><!-- </array> -->", m + 1) + repete("</array>", m + 1) + "</plist>",
         false},
        {"closings inside CDATA",
         "<plist>" + repete("<array><string><![CDATA[</array>]]></string>", m + 1) + repete("</array>", m + 1) + "</plist>",
         false},
        {"a closing in a quoted attribute", "<plist>" + repete("<array x=\"></array>\">", m + 1) + repete("</array>", m + 1) + "</plist>",
         false},
        {"a zero byte after a tag name",
         "<plist>" + repete(std::string("<array\0x>", 9), m + 1) + repete("</array>", m + 1) + "</plist>", false},
        {"a zero byte in a text", tableauxXml(m, std::string("<string>a\0b</string>", 20)), true},
        {"an internal DTD subset", "<!DOCTYPE plist [<!ENTITY a \"b\">]><plist><array/></plist>", false},
        {"a quoted '>' in the declaration", "<?xml a=\"?>\"?><plist><array/></plist>", false},
        {"an unterminated comment", "<plist><array/><!-- </plist>", false},
    };
    for (const auto& c : cas) EXPECT_EQ(lu(c.xml), c.admis) << c.nom;
}

TEST(Proprietes, ImbricationBinaire) {
    const std::size_t m = profondeurMax;
    // A subtree of depth m - 10, met first right under the root, then again
    // under 20 more levels: only a walk that adds each meeting's depth sees it.
    const unsigned s0 = 21;  // the subtree's first object; 1 to 20 make the long path
    std::vector<Objet> partage = {{tableau(2), {s0, 1}}};
    for (unsigned i = 1; i <= 20; ++i) partage.push_back({0xA1, {i + 1}});
    for (const auto& o : chaine(m - 10)) partage.push_back({o.marqueur, o.refs.empty() ? o.refs : std::vector{o.refs[0] + s0}});

    // Each array holding the next twice: libplist copies shared objects, so
    // k links make 2^(k+1) nodes from a few bytes per link.
    auto doublement = [](unsigned k) {
        std::vector<Objet> o;
        for (unsigned i = 0; i < k; ++i) o.push_back({0xA2, {i + 1, i + 1}});
        o.push_back({0xA0});
        return o;
    };
    std::string horsTable = binaire(chaine(3));
    horsTable[horsTable.size() - 32 + 23] = 9;  // root index past the object count

    struct Cas {
        const char* nom;
        std::string octets;
        bool admis;
    } cas[] = {
        {"arrays at the bound", binaire(chaine(m)), true},
        {"arrays one over", binaire(chaine(m + 1)), false},
        {"sets one over", binaire(chaine(m + 1, 0xC1)), false},
        {"dictionaries at the bound", binaire(chaineDict(m), 1), true},
        {"dictionaries one over", binaire(chaineDict(m + 1), 1), false},
        {"a shared subtree met again deeper", binaire(partage), false},
        {"a little sharing", binaire(doublement(3)), true},
        {"sharing that doubles 24 times", binaire(doublement(24)), false},
        {"an array holding itself", binaire({{0xA1, {0}}}), false},
        {"a reference past the table", binaire({{0xA1, {7}}, {0xA0}}), false},
        {"a root past the table", horsTable, false},
        {"an unknown object kind", binaire({{0xA1, {1}}, {0xE0}}), false},
    };
    for (const auto& c : cas) EXPECT_EQ(lu(c.octets), c.admis) << c.nom;
    // Met again 30 levels into it, where both meetings fit, it is read.
    partage[20].refs = {s0 + 30};
    EXPECT_TRUE(lu(binaire(partage))) << "a shared subtree within the bound";
    // The walk's measure of depth is libplist's.
    Proprietes::Plist racine = Proprietes::analyser(binaire(chaine(m)));
    plist_t n = racine.get();
    std::size_t profondeur = 0;
    for (; n && plist_get_node_type(n) == PLIST_ARRAY; ++profondeur) n = plist_array_get_item(n, 0);
    EXPECT_EQ(profondeur, m);
}

// Lists nested tens of thousands deep, a few hundred kilobytes, overflow a
// small stack when libplist parses or frees them: the relay's connection
// thread died on such a CodeResources. Each is refused on that stack.
TEST(Proprietes, ImbricationProfondeSurPetitePile) {
    const std::string xml = tableauxXml(100000);
    const std::string bin = binaire(chaine(60000));  // references are two bytes here
    EXPECT_EXIT(
        {
            bool refuses = false;
            surPetitePile([&] { refuses = !lu(xml) && !lu(bin); });
            std::exit(refuses ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
