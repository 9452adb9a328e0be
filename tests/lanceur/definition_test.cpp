// Job definitions: what is read from the property list, what is refused, and
// the restart rules they give.

#include <functional>

#include <gtest/gtest.h>

#include "platform/lanceur/definition.h"
#include "tests/support/bac.h"

using namespace Lanceur;
using namespace std::chrono_literals;

namespace {

// Wraps dictionary entries in a complete property list document whose root is a dict, the shape
// the parser accepts.
std::string plist(std::string_view corps) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + std::string(corps) +
           "</dict></plist>";
}

constexpr std::string_view etiquette = "<key>Label</key><string>com.exemple.tache</string>";
constexpr std::string_view programme = "<key>Program</key><string>/bin/true</string>";

// Exit outcomes checked against the restart rules. reussie is the exit that SuccessfulExit=false
// leaves alone, relance is exit status 75, and tue has its first field set with 9.
const Sortie reussie{false, 0};
const Sortie relance{false, 75};
const Sortie tue{true, 9};

// One parse case. An empty erreur means the text must be accepted and then passed to verifier,
// which by default checks nothing more. Otherwise parsing must fail with a message containing
// erreur.
struct Cas {
    const char* nom;
    std::string contenu;
    std::string erreur;  // empty: accepted
    std::function<void(const Definition&)> verifier = [](const Definition&) {};
};

// Lets gtest print a case by its name instead of dumping the bytes of the struct.
void PrintTo(const Cas& c, std::ostream* os) { *os << c.nom; }

class Analyse : public ::testing::TestWithParam<Cas> {};

TEST_P(Analyse, AccepteOuRefuseAvecRaison) {
    const Cas& c = GetParam();
    std::string erreur;
    // "/P/X.app" is the bundle path that a BundleProgram is resolved against, as
    // ProgrammeDuPaquetAvecArguments checks.
    auto d = analyserDefinition(c.contenu, "/P/X.app", &erreur);
    if (c.erreur.empty()) {
        ASSERT_TRUE(d) << erreur;
        c.verifier(*d);
    } else {
        EXPECT_FALSE(d);
        // A substring match, so each case pins down only the key part of the message.
        EXPECT_NE(erreur.find(c.erreur), std::string::npos) << erreur;
    }
}

// The last argument names each instance after nom, so every nom must be a valid gtest name:
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Definition, Analyse,
    ::testing::Values(
        Cas{"ProgrammeSeul", plist(std::string(etiquette) + std::string(programme)), "",
            [](const Definition& d) {
                EXPECT_EQ(d.etiquette, "com.exemple.tache");
                EXPECT_EQ(d.programme, "/bin/true");
                // With Program alone, the argument list defaults to the program path as its only
                // element.
                EXPECT_EQ(d.arguments, std::vector<std::string>{"/bin/true"});
                EXPECT_FALSE(d.auChargement);
                // With no ThrottleInterval, the restart interval is 10 s.
                EXPECT_EQ(d.intervalle, 10s);
                // Without KeepAlive, no exit is restarted, not even a kill.
                EXPECT_FALSE(d.relancer(relance));
                EXPECT_FALSE(d.relancer(tue));
            }},
        Cas{"ArgumentsSeuls",
            plist(std::string(etiquette) +
                  "<key>ProgramArguments</key><array><string>/bin/sh</string><string>-c</string>"
                  "<string>exit 3</string></array>"),
            "",
            [](const Definition& d) {
                EXPECT_EQ(d.programme, "/bin/sh");
                EXPECT_EQ(d.arguments, (std::vector<std::string>{"/bin/sh", "-c", "exit 3"}));
            }},
        Cas{"ProgrammeDuPaquetAvecArguments",
            plist(std::string(etiquette) +
                  "<key>BundleProgram</key><string>Contents/MacOS/X</string>"
                  "<key>ProgramArguments</key><array><string>X</string><string>--service</string></array>"),
            "",
            [](const Definition& d) {
                // BundleProgram is joined to the bundle path, while ProgramArguments are kept as
                // given, so argv[0] stays "X" rather than the full path.
                EXPECT_EQ(d.programme, "/P/X.app/Contents/MacOS/X");
                EXPECT_EQ(d.arguments, (std::vector<std::string>{"X", "--service"}));
            }},
        Cas{"MaintenirToujours", plist(std::string(etiquette) + std::string(programme) + "<key>KeepAlive</key><true/>"),
            "",
            [](const Definition& d) {
                EXPECT_TRUE(d.auChargement) << "a job kept alive runs from the start";
                // KeepAlive true restarts after any exit, a successful one included.
                EXPECT_TRUE(d.relancer(reussie));
                EXPECT_TRUE(d.relancer(tue));
            }},
        Cas{"RelanceSiEchec",
            plist(std::string(etiquette) + std::string(programme) +
                  "<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>"),
            "",
            [](const Definition& d) {
                EXPECT_TRUE(d.auChargement) << "it must run once before its exit can be judged";
                // SuccessfulExit false restarts on every exit but the successful one, and a kill
                // counts as unsuccessful.
                EXPECT_FALSE(d.relancer(reussie));
                EXPECT_TRUE(d.relancer(relance));
                EXPECT_TRUE(d.relancer(tue));
            }},
        Cas{"RelanceSiPlantage",
            plist(std::string(etiquette) + std::string(programme) +
                  "<key>KeepAlive</key><dict><key>Crashed</key><true/></dict>"),
            "",
            [](const Definition& d) {
                // Crashed alone neither starts the job at load nor restarts a plain nonzero exit.
                // Only the kill is restarted.
                EXPECT_FALSE(d.auChargement);
                EXPECT_TRUE(d.relancer(tue));
                EXPECT_FALSE(d.relancer(relance));
            }},
        Cas{"IntervalleNulDevientUneSeconde",
            plist(std::string(etiquette) + std::string(programme) + "<key>ThrottleInterval</key><integer>0</integer>"),
            "", [](const Definition& d) { EXPECT_EQ(d.intervalle, 1s); }},
        Cas{"IntervalleBorne",
            plist(std::string(etiquette) + std::string(programme) +
                  "<key>ThrottleInterval</key><integer>99999999999</integer>"),
            "", [](const Definition& d) { EXPECT_EQ(d.intervalle, relanceMax); }},
        Cas{"MarqueDOrdreDesOctets", "\xEF\xBB\xBF" + plist(std::string(etiquette) + std::string(programme)), ""},

        Cas{"PasUnePlist", "Label=com.exemple", "not a property list dictionary"},
        Cas{"RacineTableau", "<plist version=\"1.0\"><array/></plist>", "not a property list dictionary"},
        Cas{"SansEtiquette", plist(programme), "Label is missing"},
        Cas{"EtiquetteAvecBarre", plist("<key>Label</key><string>a/b</string>" + std::string(programme)), "Label"},
        Cas{"EtiquetteCachee", plist("<key>Label</key><string>.a</string>" + std::string(programme)), "Label"},
        Cas{"SansProgramme", plist(etiquette), "no BundleProgram, Program or ProgramArguments"},
        Cas{"ProgrammeRelatif", plist(std::string(etiquette) + "<key>Program</key><string>bin/x</string>"),
            "absolute path"},
        Cas{"PremierArgumentRelatif",
            plist(std::string(etiquette) + "<key>ProgramArguments</key><array><string>sh</string></array>"),
            "absolute path"},
        Cas{"ProgrammeDuPaquetQuiEnSort",
            plist(std::string(etiquette) + "<key>BundleProgram</key><string>Contents/../../x</string>"),
            "inside the bundle"},
        Cas{"ProgrammeDuPaquetAbsolu", plist(std::string(etiquette) + "<key>BundleProgram</key><string>/bin/sh</string>"),
            "inside the bundle"},
        Cas{"ArgumentsPasDesTextes",
            plist(std::string(etiquette) + "<key>ProgramArguments</key><array><integer>1</integer></array>"),
            "array of texts"},
        Cas{"LancementAuChargementPasBooleen",
            plist(std::string(etiquette) + std::string(programme) + "<key>RunAtLoad</key><string>yes</string>"),
            "RunAtLoad"},
        Cas{"MaintienTexte",
            plist(std::string(etiquette) + std::string(programme) + "<key>KeepAlive</key><string>oui</string>"),
            "KeepAlive"},
        Cas{"IntervalleNegatif",
            plist(std::string(etiquette) + std::string(programme) + "<key>ThrottleInterval</key><integer>-3</integer>"),
            "negative"},
        Cas{"IntervalleTexte",
            plist(std::string(etiquette) + std::string(programme) + "<key>ThrottleInterval</key><string>5</string>"),
            "integer"}),
    [](const ::testing::TestParamInfo<Cas>& i) { return std::string(i.param.nom); });

// The definition shipped in the built bundle.
TEST(Definition, CelleDuPaquet) {
    std::string erreur;
    // Starts from a value the call must overwrite, so a call that leaves manque untouched fails
    // the check on aucun.
    Manque manque = Manque::malforme;
    auto d = lireDefinition(essai::paquetConstruit(), "com.quaderlin.orvane.agent.plist", &erreur, &manque);
    ASSERT_TRUE(d) << erreur;
    EXPECT_EQ(manque, Manque::aucun);
    EXPECT_EQ(d->etiquette, "com.quaderlin.orvane.agent");
    EXPECT_EQ(d->programme, essai::paquetConstruit() + "/Contents/MacOS/Orvane Agent");
    EXPECT_EQ(d->arguments, (std::vector<std::string>{"Orvane Agent", "--service"}));
    EXPECT_TRUE(d->auChargement);
    // This bundle's own ThrottleInterval gives 5 s instead of the 10 s default.
    EXPECT_EQ(d->intervalle, 5s);
    EXPECT_TRUE(d->relancer(relance));
    EXPECT_FALSE(d->relancer(reussie));

    // A missing file is reported as introuvable, with its own message, not as malformed.
    d = lireDefinition(essai::paquetConstruit(), "absente.plist", &erreur, &manque);
    EXPECT_FALSE(d);
    EXPECT_EQ(manque, Manque::introuvable);
    EXPECT_NE(erreur.find("no job definition"), std::string::npos) << erreur;
    // Names that are empty, go up a level or contain a slash are all reported as not found rather
    // than read from outside the definitions directory.
    for (const char* nom : {"", "..", "../Info.plist", "a/b.plist"}) {
        EXPECT_FALSE(lireDefinition(essai::paquetConstruit(), nom, &erreur, &manque)) << nom;
        EXPECT_EQ(manque, Manque::introuvable) << nom;
    }
}

}  // namespace
