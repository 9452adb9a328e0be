#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/commun.h"
#include "update/adresse.h"
#include "update/constantes.h"

namespace {

// Built once from Commun::siteHost, so every case is written relative to whatever host the build
// defines.
const std::string site(Commun::siteHost);

// Upper-cases a copy byte by byte; the cast to unsigned char keeps toupper defined for bytes above
// 127.
std::string majuscules(std::string t) {
    for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
    return t;
}

struct Cas {
    std::string adresse;
    bool autorisee;
};

TEST(AdresseAutorisee, HttpsSurLeSiteOuSonWwwSansUtilisateurNiAutrePort) {
    const Cas cas[] = {
        {"https://" + site + "/agent/Orvane-Agent.dmg", true},
        {"https://www." + site + "/agent/Orvane-Agent.dmg", true},
        {"https://" + majuscules(site) + "/agent/Orvane-Agent.dmg", true},
        {"HTTPS://WWW." + majuscules(site) + "/x", true},
        {"https://" + site + ":443/x", true},
        {"https://" + site + "/x?y=1#z", true},
        {"http://" + site + "/x", false},
        {"ftp://" + site + "/x", false},
        {site + "/x", false},
        {"//" + site + "/x", false},
        {"https://" + site + ":8443/x", false},
        {"https://" + site + ":80/x", false},
        {"https://" + site + ":444/x", false},
        {"https://nom@" + site + "/x", false},
        {"https://nom:secret@" + site + "/x", false},
        {"https://:secret@" + site + "/x", false},
        {"https://@" + site + "/x", false},
        {"https://" + site + "./x", false},
        {"https://ftp." + site + "/x", false},
        {"https://www.www." + site + "/x", false},
        {"https://w." + site + "/x", false},
        {"https://" + site + ".example/x", false},
        {"https://autre" + site + "/x", false},
        {"https://example.com/" + site, false},
        {"https://example.com@" + site + "/x", false},
        {"https://" + site + "@example.com/x", false},
        {"https://" + site + "\\@example.com/x", false},
        {"https://127.0.0.1/x", false},
        {"https:///x", false},
        {"", false},
        {"https://" + site + " /x", false},
        {std::string("https://") + site + std::string("\0.example/x", 11), false},
    };
    // Each address is printed between quotes, so a failing case with a stray blank can be told
    // apart.
    for (const auto& c : cas)
        EXPECT_EQ(MiseAJour::adresseAutorisee(c.adresse), c.autorisee) << '"' << c.adresse << '"';
    // An absent address is refused too, not only an empty one.
    EXPECT_FALSE(MiseAJour::adresseAutorisee(std::nullopt));
}

TEST(AdresseAutorisee, LAdresseDeMiseAJourEstAutoriseeEtLaSeule) {
    EXPECT_EQ(MiseAJour::url(), "https://" + site + "/agent/Orvane-Agent.dmg");
    EXPECT_TRUE(MiseAJour::adresseAutorisee(MiseAJour::url()));
    EXPECT_EQ(MiseAJour::hotes().size(), 2u);
}

}  // namespace
