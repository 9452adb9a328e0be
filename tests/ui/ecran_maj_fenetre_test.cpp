// The update row of the real window under Xvfb: update requests by address,
// forwarded to the running window or given at the first launch, Return on
// the offered update, and the relaunched copy.

#include "tests/ui/banc_fenetre.h"
#include "ui/formatage.h"

namespace {

using namespace essai;

constexpr const char* adresse = "orvane-agent://mettre-a-jour?version=9.9";

class EcranMaj : public BancFenetre {
protected:
    void SetUp() override { demarrer(); }

    std::string executable() const { return telecharge() + "/Contents/MacOS/Orvane Agent"; }
    std::string offre(const std::string& version) const {
        return formater(textes().majDemandee, {version, versionConstruite()});
    }
};

TEST_F(EcranMaj, AdresseTransmiseALaFenetreOuverte) {
    session->installer(telecharge());
    Processus fenetre = session->lancerFenetre(telecharge());
    ASSERT_TRUE(attendreEtat(fenetre.pid(), textes().deplacer).etiquette(textes().deplacer));

    // A second launch hands its addresses to the running window and ends.
    struct Ligne {
        const char* adresse;
        std::string phrase;
        std::string bouton;
    };
    const Ligne lignes[] = {
        {"ORVANE-AGENT://Mettre-A-Jour?Version=9.9", formater(textes().majPossible, {versionConstruite()}),
         textes().boutonMettreAJour},
        {"orvane-agent://mettre-a-jour?version=0.1", formater(textes().majAJour, {versionConstruite()}),
         textes().boutonMaj},
        {"orvane-agent://mettre-a-jour?version=lettres", formater(textes().majPossible, {versionConstruite()}),
         textes().boutonMettreAJour},
        {"orvane-agent://ailleurs?version=0.1", formater(textes().majPossible, {versionConstruite()}),
         textes().boutonMettreAJour},
        {adresse, offre("9.9"), textes().boutonMettreAJour},
    };
    for (const auto& l : lignes) {
        Processus second = session->lancer({executable(), l.adresse});
        EXPECT_EQ(second.attendre(20s), 0) << l.adresse << second.journal();
        Vue v = attendreEtat(fenetre.pid(), l.phrase);
        EXPECT_TRUE(v.etiquette(l.phrase)) << l.adresse << v.decrire();
        EXPECT_TRUE(v.bouton(l.bouton)) << l.adresse << v.decrire();
    }
    EXPECT_TRUE(capturer(ecran, fenetre.pid(), image("maj-proposee")));

    // Return goes to the offered update, not to OK: the window stays and the
    // update starts (a download, or its failure here without the site).
    ASSERT_TRUE(taper(ecran, fenetre.pid(), "Return"));
    const std::string echecReseau = textes().majReseau.substr(0, textes().majReseau.find("%@"));
    Vue v = a11y->attendre(fenetre.pid(), [&](const Vue& vue) {
        for (const auto& e : vue.etiquettes)
            if (e == textes().majTelechargement || e.rfind(echecReseau, 0) == 0) return true;
        return false;
    });
    EXPECT_FALSE(v.etiquette(offre("9.9"))) << v.decrire();
    EXPECT_TRUE(fenetre.vivant()) << "Return closed the window" << fenetre.journal();
}

TEST_F(EcranMaj, AdresseDonneeAuLancement) {
    struct Ligne {
        std::vector<std::string> arguments;
        std::string phrase;
    };
    const Ligne lignes[] = {
        // Kept until the window exists, then shown.
        {{adresse}, offre("9.9")},
        // A relaunched copy says the update was made, whatever was asked.
        {{"--apres-maj", adresse}, formater(textes().majFaite, {versionConstruite()})},
        {{"--apres-maj"}, formater(textes().majFaite, {versionConstruite()})},
    };
    session->installer(telecharge());
    for (const auto& l : lignes) {
        std::vector<std::string> argv{executable()};
        argv.insert(argv.end(), l.arguments.begin(), l.arguments.end());
        Processus fenetre = session->lancer(argv);
        Vue v = attendreEtat(fenetre.pid(), l.phrase);
        EXPECT_TRUE(v.etiquette(l.phrase)) << l.phrase << v.decrire();
        EXPECT_TRUE(v.etiquette(textes().deplacer)) << v.decrire();
        ASSERT_TRUE(demanderFermeture(ecran, fenetre.pid()));
        EXPECT_EQ(fenetre.attendre(10s), 0) << fenetre.journal();
    }
}

}  // namespace
