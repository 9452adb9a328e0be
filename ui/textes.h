#pragma once
// Every sentence and button title of the window, in one language. The four
// records are complete: the whole window always speaks one language.

#include <span>
#include <string>
#include <vector>

struct Textes {
    std::string actif;
    std::string demarrage;
    std::string discret;
    std::string approbation;
    std::string deplacer;
    std::string deplacerImpossible;
    std::string erreur;  // one "%@": the system's error description
    std::string boutonDeplacer;
    std::string boutonReglages;
    std::string boutonDesinstaller;
    std::string boutonOK;
    std::string confirmationTitre;
    std::string confirmationTexte;
    std::string annuler;
    std::string boutonMaj;
    std::string boutonMettreAJour;
    std::string boutonReessayer;
    std::string boutonPage;
    std::string majDemandee;  // two "%@": the proposed version, then the running one
    std::string majPossible;  // one "%@": the running version
    std::string majTelechargement;
    std::string majVerification;
    std::string majInstallation;
    std::string majAJour;              // one "%@": the running version
    std::string majInstallee;          // one "%@": the installed version
    std::string majFaite;              // one "%@": the running version
    std::string majEmplacement;
    std::string majReseau;             // one "%@": the network error detail
    std::string majServeur;            // one "%ld": the HTTP status
    std::string majSignature;
    std::string majContenu;
    std::string majInstallationEchec;  // one "%@": the installation error detail

    static const Textes fr;
    static const Textes en;
    static const Textes es;
    static const Textes de;

    // The record for this process, chosen once from the user's first
    // preferred language; a later change of language needs a restart.
    static const Textes& courants();

    // The record for an ordered list of preferred languages: the first two
    // characters of the first entry, compared case-sensitively with "fr",
    // "es" and "de"; English for anything else and for an empty list.
    static const Textes& pour(std::span<const std::string> langues);
};

// The user's preferred languages, most preferred first, from the locale
// environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
std::vector<std::string> languesPreferees();
