// The desktop entry that starts the supervisor with the session.

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/lanceur/essai_lanceur.h"
#include "platform/lanceur/autostart.h"

using namespace Lanceur;

namespace {

TEST(Autostart, ValeurExec) {
    struct Cas {
        std::string programme;
        std::optional<std::string> valeur;
    };
    const Cas cas[] = {
        {"/usr/bin/orvane-lanceur", R"("/usr/bin/orvane-lanceur")"},
        {"/opt/Orvane Agent/orvane-lanceur", R"("/opt/Orvane Agent/orvane-lanceur")"},
        // Quoted with a backslash, which the entry's string syntax doubles.
        {R"(/a"b)", R"("/a\\"b")"},
        {"/a$b`c", R"("/a\\$b\\`c")"},
        {R"(/a\b)", R"("/a\\\\b")"},
        {"/100%/x", R"("/100%%/x")"},
        {"/a\nb", std::nullopt},
        {"/a\tb", std::nullopt},
    };
    for (const Cas& c : cas) EXPECT_EQ(valeurExec(c.programme), c.valeur) << c.programme;
}

TEST(Autostart, InstalleDansLaConfigurationDeLUtilisateur) {
    essai::Bac bac;
    // The session's own variable would win; the user database decides here.
    ::unsetenv("XDG_CONFIG_HOME");
    essai::Resultat r = essai::lanceur(bac, {"install-autostart"});
    ASSERT_EQ(r.statut, 0) << r.sortie;
    const std::string entree = bac.home() + "/.config/autostart/orvane-lanceur.desktop";
    EXPECT_NE(r.sortie.find(entree), std::string::npos) << r.sortie;
    const std::string texte = essai::lireFichier(entree);
    EXPECT_TRUE(texte.starts_with("[Desktop Entry]\n")) << texte;
    EXPECT_NE(texte.find("\nType=Application\n"), std::string::npos) << texte;
    EXPECT_NE(texte.find("\nExec=\"" + essai::lanceurConstruit() + "\"\n"), std::string::npos) << texte;
    struct stat st{};
    ASSERT_EQ(::stat(entree.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, bac.uid());
    // Installing again replaces it.
    r = essai::lanceur(bac, {"install-autostart"});
    EXPECT_EQ(r.statut, 0) << r.sortie;
    EXPECT_EQ(essai::lireFichier(entree), texte);
}

}  // namespace
