// Bundles and their information files.

#include <filesystem>
#include <fstream>

#include <plist/plist.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/paquet.h"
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
