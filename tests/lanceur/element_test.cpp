// The login-item handle on its registrations file, with no supervisor
// running: statuses, registration, switching off, errors, and concurrent
// writers.

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/lanceur/element.h"
#include "platform/lanceur/inscriptions.h"
#include "tests/lanceur/essai_lanceur.h"

namespace fs = std::filesystem;
using namespace Lanceur;

namespace {

constexpr const char* nomPlist = "com.exemple.tache.plist";
constexpr const char* etiquette = "com.exemple.tache";

class Element : public ::testing::Test {
protected:
    // Builds a fake bundle in the temporary directory whose job runs "exit 0" under the given
    // label. Distinct labels let several bundles be registered side by side.
    std::string paquet(std::string_view nom, std::string_view etiquetteTache = etiquette) {
        return essai::paquetFactice(dossier.chemin(), nom, nomPlist,
                                    essai::definitionShell(etiquetteTache, "exit 0", 1));
    }
    // Reads the registrations file directly. A read error fails the test, and the result is then
    // an empty list.
    std::vector<Inscription> inscriptions() {
        std::string erreur;
        auto i = lireInscriptions(lieu, &erreur);
        EXPECT_TRUE(i) << erreur;
        return i.value_or(std::vector<Inscription>{});
    }

    essai::DossierTemporaire dossier;
    // Declared after dossier because members are initialised in declaration order, so
    // dossier.chemin() is ready here. All state stays inside the temporary directory.
    const Lieu lieu{dossier.chemin() + "/donnees/orvane-lanceur"};
};

TEST_F(Element, CycleDeVie) {
    const std::string p = paquet("X.app");
    // A bundle never registered reports nonInscrit.
    EXPECT_EQ(statut(p, nomPlist, lieu), Statut::nonInscrit);

    // These calls return nullopt on success and an error text otherwise.
    EXPECT_EQ(enregistrer(p, nomPlist, lieu), std::nullopt);
    EXPECT_EQ(statut(p, nomPlist, lieu), Statut::active);
    EXPECT_EQ(enregistrer(p, nomPlist, lieu), std::nullopt) << "registering twice is harmless";
    ASSERT_EQ(inscriptions().size(), 1u);
    EXPECT_EQ(inscriptions()[0], (Inscription{etiquette, p, nomPlist, true}));
    // The data directory is created with mode 0700, owner only and nothing else.
    EXPECT_EQ(fs::status(lieu.dossier).permissions() & fs::perms::all, fs::perms::owner_all);

    // Switched off by the user: registering again must not override that.
    EXPECT_EQ(basculer(etiquette, false, lieu), std::nullopt);
    // A registration switched off by the user reports approbation, not nonInscrit.
    EXPECT_EQ(statut(p, nomPlist, lieu), Statut::approbation);
    auto refus = enregistrer(p, nomPlist, lieu);
    ASSERT_TRUE(refus);
    EXPECT_NE(refus->find("switched off"), std::string::npos) << *refus;
    // The refusal names the exact command that would switch the label back on.
    EXPECT_NE(refus->find("orvane-lanceur enable com.exemple.tache"), std::string::npos) << *refus;
    EXPECT_EQ(statut(p, nomPlist, lieu), Statut::approbation);

    EXPECT_EQ(basculer(etiquette, true, lieu), std::nullopt);
    EXPECT_EQ(statut(p, nomPlist, lieu), Statut::active);

    const std::string reglages = ouvrirReglages(lieu);
    // The settings text has one tab-separated line per registration: label, state, supervisor
    // state, bundle path.
    EXPECT_NE(reglages.find(std::string(etiquette) + "\tenabled\tsupervisor not running\t" + p), std::string::npos)
        << reglages;
    EXPECT_NE(reglages.find("orvane-lanceur enable LABEL"), std::string::npos);

    EXPECT_EQ(desenregistrer(p, nomPlist, lieu), std::nullopt);
    EXPECT_EQ(statut(p, nomPlist, lieu), Statut::nonInscrit);
    EXPECT_TRUE(inscriptions().empty());
    // Removing a registration twice is an error on the second call, not a silent success.
    auto absent = desenregistrer(p, nomPlist, lieu);
    ASSERT_TRUE(absent);
    EXPECT_NE(absent->find("no login item is registered"), std::string::npos) << *absent;
    // Switching an unknown label returns an error, which is truthy.
    EXPECT_TRUE(basculer("com.exemple.inconnue", true, lieu));
}

// The bundle is known by its real path, however it is reached.
TEST_F(Element, CheminParUnLien) {
    const std::string p = paquet("X.app");
    const std::string lien = dossier.chemin() + "/Lien.app";
    fs::create_directory_symlink(p, lien);
    // Registering through the link records the resolved path. That is why statut on the real path
    // finds it, and removal through the link works too.
    EXPECT_EQ(enregistrer(lien, nomPlist, lieu), std::nullopt);
    EXPECT_EQ(statut(p, nomPlist, lieu), Statut::active);
    EXPECT_EQ(inscriptions().at(0).paquet, p);
    EXPECT_EQ(desenregistrer(lien, nomPlist, lieu), std::nullopt);
}

// No usable definition: "not found", and a registration that says why.
TEST_F(Element, DefinitionInutilisable) {
    struct Cas {
        const char* nom;
        std::string paquet;
        std::string plist;
        const char* raison;
    };
    // Each case spoils one thing about the definition. statut must say introuvable, and
    // enregistrer must fail with the matching reason.
    const std::string bon = paquet("Bon.app");
    const std::string malforme = essai::paquetFactice(dossier.chemin(), "Malforme.app", nomPlist, "<plist><dict>");
    const std::string sansProgramme = essai::paquetFactice(
        dossier.chemin(), "Vide.app", nomPlist, "<plist version=\"1.0\"><dict><key>Label</key><string>x</string></dict></plist>");
    const Cas cas[] = {
        {"autre nom", bon, "autre.plist", "no job definition"},
        {"pas un nom de fichier", bon, "../Bon.app/Contents/Library/LaunchAgents/com.exemple.tache.plist", "not a file name"},
        {"paquet absent", dossier.chemin() + "/Absent.app", nomPlist, "cannot be found"},
        {"malforme", malforme, nomPlist, "malformed job definition"},
        {"sans programme", sansProgramme, nomPlist, "no BundleProgram, Program or ProgramArguments"},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(statut(c.paquet, c.plist, lieu), Statut::introuvable) << c.nom;
        auto erreur = enregistrer(c.paquet, c.plist, lieu);
        ASSERT_TRUE(erreur) << c.nom;
        EXPECT_NE(erreur->find(c.raison), std::string::npos) << c.nom << ": " << *erreur;
    }
    // No failed registration leaves an entry behind.
    EXPECT_TRUE(inscriptions().empty());
}

// A second copy of the application takes the label over.
TEST_F(Element, UneAutreCopieReprendLEtiquette) {
    const std::string a = paquet("A.app");
    const std::string b = paquet("B.app");
    ASSERT_EQ(enregistrer(a, nomPlist, lieu), std::nullopt);
    // Same label from another bundle: the second registration replaces the first instead of adding
    // one.
    ASSERT_EQ(enregistrer(b, nomPlist, lieu), std::nullopt);
    EXPECT_EQ(statut(a, nomPlist, lieu), Statut::nonInscrit);
    EXPECT_EQ(statut(b, nomPlist, lieu), Statut::active);
    ASSERT_EQ(inscriptions().size(), 1u);

    // Still switched off after the takeover, if the user said so.
    ASSERT_EQ(basculer(etiquette, false, lieu), std::nullopt);
    // The switched-off state belongs to the label and survives the change of bundle, so
    // registering a again is refused and its status is approbation.
    EXPECT_TRUE(enregistrer(a, nomPlist, lieu));
    EXPECT_EQ(statut(a, nomPlist, lieu), Statut::approbation);
}

// A damaged file is reported and left as it is, not replaced by a fresh one.
TEST_F(Element, FichierAbime) {
    const std::string p = paquet("X.app");
    ASSERT_EQ(enregistrer(p, nomPlist, lieu), std::nullopt);
    const std::string contenu = "<plist><dict><key>Version</key><integer>1</integer></dict>";
    // Overwrites the file with an unclosed plist, which the registrations reader must reject.
    std::ofstream(lieu.inscriptions(), std::ios::trunc) << contenu;
    // A different label, so the failure comes from the damaged file and not from a clash with the
    // earlier registration.
    auto erreur = enregistrer(paquet("Y.app", "com.exemple.autre"), nomPlist, lieu);
    ASSERT_TRUE(erreur);
    EXPECT_NE(erreur->find("damaged"), std::string::npos) << *erreur;
    // The damaged file is left byte for byte as it was.
    EXPECT_EQ(essai::lireFichier(lieu.inscriptions()), contenu);
    std::string raison;
    // Listing also fails: an empty text, with the reason given through the out parameter.
    EXPECT_EQ(liste(lieu, &raison), "");
    EXPECT_NE(raison.find("damaged"), std::string::npos) << raison;
}

// Writers serialise their read-modify-write: none of them is lost.
TEST_F(Element, EcrivainsSimultanes) {
    // Eight threads register distinct labels at once. If two read-modify-write cycles overlapped,
    // one entry would be lost and the count would come out below 8.
    constexpr int ecrivains = 8;
    std::vector<std::string> paquets;
    for (int i = 0; i < ecrivains; ++i)
        paquets.push_back(paquet("P" + std::to_string(i) + ".app", "com.exemple.t" + std::to_string(i)));
    std::vector<std::optional<std::string>> resultats(ecrivains);
    std::vector<std::thread> fils;
    for (int i = 0; i < ecrivains; ++i)
        fils.emplace_back([&, i] { resultats[size_t(i)] = enregistrer(paquets[size_t(i)], nomPlist, lieu); });
    for (auto& f : fils) f.join();
    for (const auto& r : resultats) EXPECT_EQ(r, std::nullopt);
    EXPECT_EQ(inscriptions().size(), size_t(ecrivains));
    for (const std::string& p : paquets) EXPECT_EQ(statut(p, nomPlist, lieu), Statut::active) << p;
}

}  // namespace
