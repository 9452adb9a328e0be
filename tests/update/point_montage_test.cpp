#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "update/image.h"

namespace {

std::string plist(const std::string& corps) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + corps + "\n</plist>\n";
}

std::string entites(const std::string& elements) {
    return plist("<dict><key>system-entities</key><array>" + elements + "</array></dict>");
}

struct Cas {
    const char* nom;
    std::string sortie;
    std::optional<std::string> point;
};

// What the attach printed decides whether there is anything to detach.
TEST(PointDeMontage, LePremierMountPointNonVideDUneListeDeDictionnaires) {
    const Cas cas[] = {
        {"one entity", entites("<dict><key>mount-point</key><string>/tmp/m 1</string></dict>"), "/tmp/m 1"},
        {"first non-empty wins",
         entites("<dict><key>content-hint</key><string>x</string></dict>"
                 "<dict><key>mount-point</key><string></string></dict>"
                 "<dict><key>mount-point</key><integer>3</integer></dict>"
                 "<dict><key>mount-point</key><string>/tmp/b</string></dict>"
                 "<dict><key>mount-point</key><string>/tmp/c</string></dict>"),
         "/tmp/b"},
        {"no mount point", entites("<dict><key>dev-entry</key><string>/dev/loop0</string></dict>"), std::nullopt},
        {"empty list", entites(""), std::nullopt},
        {"an entity that is not a dictionary",
         entites("<string>x</string><dict><key>mount-point</key><string>/tmp/a</string></dict>"), std::nullopt},
        {"entities not a list",
         plist("<dict><key>system-entities</key><dict><key>mount-point</key><string>/a</string></dict></dict>"),
         std::nullopt},
        {"no entities", plist("<dict><key>mount-point</key><string>/a</string></dict>"), std::nullopt},
        {"root not a dictionary", plist("<array><dict><key>mount-point</key><string>/a</string></dict></array>"),
         std::nullopt},
        {"not a property list", "/tmp/orvane-image-abc\n", std::nullopt},
        {"empty output", "", std::nullopt},
    };
    for (const auto& c : cas) EXPECT_EQ(MiseAJour::pointDeMontage(c.sortie), c.point) << c.nom;
}

// A binary property list {"system-entities": [{"mount-point": T}]} where T is
// the UTF-16 text "/tmp/\u00e9" followed by the code unit u (its two bytes at
// the end of the text, before the "x"). libplist converts it to UTF-8 with the
// zero byte kept, and its copying getter aborts on that.
std::string binaireAvec(char u) {
    using namespace std::string_literals;
    std::string b =
        "bplist00\xd1\x01\x02\x5f\x10\x0fsystem-entities\xa1\x03\xd1\x04\x05\x5bmount-point"
        "\x68\x00/\x00t\x00m\x00p\x00/\x00\xe9\x00\x00\x00x"
        "\x08\x0b\x1d\x1f\x22\x2e\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x06"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x3f"s;
    b[b.find("\x00\x00\x00x"s) + 1] = u;
    return b;
}

TEST(PointDeMontage, UnTexteAvecUnOctetNulEstRefuseSansArreterLeProgramme) {
    // The same bytes with a printable unit: the fixture is a sound list.
    EXPECT_EQ(MiseAJour::pointDeMontage(binaireAvec('A')), "/tmp/\xc3\xa9" "Ax");
    EXPECT_EQ(MiseAJour::pointDeMontage(binaireAvec('\0')), std::nullopt);
}

}  // namespace
