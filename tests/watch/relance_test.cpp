// An update end to end: the launch service runs the relay from a copy of the
// bundle; the copy is replaced; the old relay exits for relaunch and the
// launch service starts the new version.

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/lanceur/essai_lanceur.h"

namespace fs = std::filesystem;
using namespace essai;

namespace {

TEST(Relance, LeSuperviseurDemarreLaNouvelleVersion) {
    Bac bac;
    const std::string applications = bac.racine() + "/Applications";
    const std::string paquet = copierPaquet(applications, "1.0.0");
    Resultat r = lanceur(bac, {"register", paquet, std::string(plistAgent)});
    ASSERT_EQ(r.statut, 0) << r.sortie;
    Processus superviseur = lancerSuperviseur(bac);
    ASSERT_TRUE(attendreQue([&] { return ping(bac) == "OK 1.0.0\n"; }, 20s)) << superviseur.journal();
    const pid_t ancien = pidEnCours(bac, etiquetteAgent);
    ASSERT_GT(ancien, 0);

    const std::string nouveau = copierPaquet(applications, "2.0.0", "Orvane Agent.app.maj");
    ASSERT_TRUE(echangerChemins(nouveau, paquet));
    fs::remove_all(nouveau);

    EXPECT_TRUE(superviseur.attendreJournal("exited with status 75; restarting", 30s)) << superviseur.journal();
    EXPECT_TRUE(attendreQue([&] { return ping(bac) == "OK 2.0.0\n"; }, 30s)) << superviseur.journal();
    const pid_t actuel = pidEnCours(bac, etiquetteAgent);
    EXPECT_GT(actuel, 0);
    EXPECT_NE(actuel, ancien) << "a new process answers";
    const std::string journal = journalTache(bac, etiquetteAgent);
    EXPECT_NE(journal.find("nouvelle version installee, sortie pour relance par launchd"), std::string::npos) << journal;
    EXPECT_NE(journal.find("Orvane Agent 2.0.0 a l'ecoute"), std::string::npos) << journal;
}

}  // namespace
