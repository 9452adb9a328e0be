// Whether the application runs from an Applications folder, on real folders
// and links.

#include "ui/emplacement.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/bac.h"

namespace {

namespace fs = std::filesystem;

TEST(DansApplications, Chemins) {
    essai::DossierTemporaire dossier;
    const std::string home = dossier.chemin() + "/home";
    for (const char* d : {"/Applications/Orvane Agent.app", "/Applications/Outils/Orvane Agent.app",
                          "/applications/Orvane Agent.app", "/Downloads/Orvane Agent.app", "/Desktop"})
        fs::create_directories(home + d);
    fs::create_directory_symlink(home + "/Applications/Orvane Agent.app", home + "/Desktop/Orvane Agent.app");
    fs::create_directory_symlink(home + "/Downloads", home + "/Applications/Raccourci");

    struct Cas {
        std::string paquet;
        bool attendu;
    };
    const Cas cas[] = {
        {"/Applications/Orvane Agent.app", true},
        {"/Applications/Utilities/Orvane Agent.app", true},
        {home + "/Applications/Orvane Agent.app", true},
        {home + "/Applications/Outils/Orvane Agent.app", true},
        // Links are resolved first: a link into an Applications folder is
        // inside it, a link from one to elsewhere is not.
        {home + "/Desktop/Orvane Agent.app", true},
        {home + "/Applications/Raccourci/Orvane Agent.app", false},
        {home + "/applications/Orvane Agent.app", false},
        {"/applications/Orvane Agent.app", false},
        {home + "/Downloads/Orvane Agent.app", false},
        {"/Volumes/Orvane Agent/Orvane Agent.app", false},
        {"/ApplicationsX/Orvane Agent.app", false},
        {"/tmp/Applications/Orvane Agent.app", false},
    };
    for (const auto& c : cas) EXPECT_EQ(dansApplications(c.paquet, home), c.attendu) << c.paquet;
}

}  // namespace
