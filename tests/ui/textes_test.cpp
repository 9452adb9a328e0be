// The window's texts, compared with the tables they were written from, and
// the choice of language.

#include "ui/textes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/commun.h"
#include "ui/formatage.h"

namespace {

using Champ = std::string Textes::*;

// Every field in declaration order, with its key.
const std::vector<std::pair<const char*, Champ>> champs = {
    {"actif", &Textes::actif},
    {"demarrage", &Textes::demarrage},
    {"discret", &Textes::discret},
    {"approbation", &Textes::approbation},
    {"deplacer", &Textes::deplacer},
    {"deplacerImpossible", &Textes::deplacerImpossible},
    {"erreur", &Textes::erreur},
    {"boutonDeplacer", &Textes::boutonDeplacer},
    {"boutonReglages", &Textes::boutonReglages},
    {"boutonDesinstaller", &Textes::boutonDesinstaller},
    {"boutonOK", &Textes::boutonOK},
    {"confirmationTitre", &Textes::confirmationTitre},
    {"confirmationTexte", &Textes::confirmationTexte},
    {"annuler", &Textes::annuler},
    {"boutonMaj", &Textes::boutonMaj},
    {"boutonMettreAJour", &Textes::boutonMettreAJour},
    {"boutonReessayer", &Textes::boutonReessayer},
    {"boutonPage", &Textes::boutonPage},
    {"majDemandee", &Textes::majDemandee},
    {"majPossible", &Textes::majPossible},
    {"majTelechargement", &Textes::majTelechargement},
    {"majVerification", &Textes::majVerification},
    {"majInstallation", &Textes::majInstallation},
    {"majAJour", &Textes::majAJour},
    {"majInstallee", &Textes::majInstallee},
    {"majFaite", &Textes::majFaite},
    {"majEmplacement", &Textes::majEmplacement},
    {"majReseau", &Textes::majReseau},
    {"majServeur", &Textes::majServeur},
    {"majSignature", &Textes::majSignature},
    {"majContenu", &Textes::majContenu},
    {"majInstallationEchec", &Textes::majInstallationEchec},
};

// The tables as written for the translators, with the site marker.
const std::map<std::string, std::vector<std::string>> tables = {
    {"en",
     {
         "Orvane Agent is running. Orvane can use the keys of Strongbox, 1Password, Secretive, Bitwarden, gpg-agent and yubikey-agent. The keys stay in their app.",
         "Orvane Agent is starting.",
         "It starts with your session, with no window or icon. It only passes key list and signature requests from Orvane to the agent chosen in Orvane. It only connects to the Internet when you ask it to update, and only to {siteHost}.",
         "macOS is waiting for your approval: turn on Orvane Agent in System Settings, Login Items.",
         "Move Orvane Agent to the Applications folder so that it starts with your session.",
         "The move failed. Drag Orvane Agent to the Applications folder, then open it.",
         "Orvane Agent could not start: %@",
         "Move to Applications",
         "Open System Settings",
         "Uninstall",
         "OK",
         "Uninstall Orvane Agent?",
         "Orvane will no longer be able to use the keys of Strongbox, 1Password and the other agents. You can reinstall it from {siteHost}/agent.",
         "Cancel",
         "Check for Updates",
         "Update",
         "Try Again",
         "Open {siteHost}/agent",
         "Orvane offers Orvane Agent version %@. You have version %@.",
         "An update to Orvane Agent may be available. You have version %@.",
         "Downloading the update from {siteHost}…",
         "Checking the signature…",
         "Installing…",
         "Orvane Agent is up to date (version %@).",
         "Version %@ installed. Orvane Agent is restarting.",
         "Orvane Agent has been updated (version %@).",
         "Orvane Agent cannot replace itself in this location. Download the new version from {siteHost}/agent.",
         "The download failed (%@). Check your connection, then try again.",
         "{siteHost} does not offer this update yet (HTTP %ld). Try again later, or open the Orvane Agent page.",
         "The downloaded file is not signed by Quaderlin and notarized by Apple. Nothing was installed.",
         "The downloaded file could not be read. Nothing was installed.",
         "The installation failed (%@). Download the new version from {siteHost}/agent.",
     }},
    {"fr",
     {
         "Orvane Agent est actif. Orvane peut utiliser les clés de Strongbox, 1Password, Secretive, Bitwarden, gpg-agent et yubikey-agent. Les clés restent dans leur application.",
         "Orvane Agent démarre.",
         "Il démarre avec votre session, sans fenêtre ni icône. Il transmet seulement à l'agent choisi dans Orvane la demande de la liste des clés et les demandes de signature. Il ne se connecte à Internet que lorsque vous lui demandez une mise à jour, et seulement à {siteHost}.",
         "macOS attend votre accord : activez Orvane Agent dans Réglages Système, rubrique Ouverture.",
         "Placez Orvane Agent dans le dossier Applications pour qu'il démarre avec votre session.",
         "Le déplacement a échoué. Glissez Orvane Agent dans le dossier Applications, puis ouvrez-le.",
         "Orvane Agent n'a pas pu démarrer : %@",
         "Déplacer dans Applications",
         "Ouvrir les Réglages",
         "Désinstaller",
         "OK",
         "Désinstaller Orvane Agent ?",
         "Orvane ne pourra plus utiliser les clés de Strongbox, 1Password et des autres agents. Vous pourrez le réinstaller depuis {siteHost}/agent.",
         "Annuler",
         "Rechercher une mise à jour",
         "Mettre à jour",
         "Réessayer",
         "Ouvrir {siteHost}/agent",
         "Orvane propose la version %@ de Orvane Agent. Vous avez la version %@.",
         "Une mise à jour de Orvane Agent est peut-être disponible. Vous avez la version %@.",
         "Téléchargement de la mise à jour depuis {siteHost}…",
         "Vérification de la signature…",
         "Installation…",
         "Orvane Agent est à jour (version %@).",
         "Version %@ installée. Orvane Agent redémarre.",
         "Orvane Agent a été mis à jour (version %@).",
         "Orvane Agent ne peut pas se remplacer à cet emplacement. Téléchargez la nouvelle version sur {siteHost}/agent.",
         "Téléchargement impossible (%@). Vérifiez la connexion, puis réessayez.",
         "{siteHost} ne propose pas cette mise à jour pour le moment (HTTP %ld). Réessayez plus tard, ou ouvrez la page de Orvane Agent.",
         "Le fichier téléchargé n'est pas signé par Quaderlin et notarisé par Apple. Rien n'a été installé.",
         "Le fichier téléchargé est illisible. Rien n'a été installé.",
         "L'installation a échoué (%@). Téléchargez la nouvelle version sur {siteHost}/agent.",
     }},
    {"es",
     {
         "Orvane Agent está activo. Orvane puede usar las claves de Strongbox, 1Password, Secretive, Bitwarden, gpg-agent y yubikey-agent. Las claves se quedan en su aplicación.",
         "Orvane Agent se está iniciando.",
         "Se inicia con su sesión, sin ventana ni icono. Solo transmite al agente elegido en Orvane la petición de la lista de claves y las peticiones de firma. Solo se conecta a Internet cuando le pide una actualización, y solo a {siteHost}.",
         "macOS espera su autorización: active Orvane Agent en Ajustes del Sistema, sección Ítems de inicio.",
         "Mueva Orvane Agent a la carpeta Aplicaciones para que se inicie con su sesión.",
         "No se pudo mover. Arrastre Orvane Agent a la carpeta Aplicaciones y ábralo.",
         "Orvane Agent no pudo iniciarse: %@",
         "Mover a Aplicaciones",
         "Abrir Ajustes",
         "Desinstalar",
         "OK",
         "¿Desinstalar Orvane Agent?",
         "Orvane ya no podrá usar las claves de Strongbox, 1Password y los demás agentes. Puede reinstalarlo desde {siteHost}/agent.",
         "Cancelar",
         "Buscar actualizaciones",
         "Actualizar",
         "Reintentar",
         "Abrir {siteHost}/agent",
         "Orvane propone la versión %@ de Orvane Agent. Tiene la versión %@.",
         "Puede haber una actualización de Orvane Agent. Tiene la versión %@.",
         "Descargando la actualización desde {siteHost}…",
         "Comprobando la firma…",
         "Instalando…",
         "Orvane Agent está actualizado (versión %@).",
         "Versión %@ instalada. Orvane Agent se reinicia.",
         "Orvane Agent se ha actualizado (versión %@).",
         "Orvane Agent no puede reemplazarse en esta ubicación. Descargue la nueva versión en {siteHost}/agent.",
         "No se pudo descargar (%@). Compruebe la conexión e inténtelo de nuevo.",
         "{siteHost} todavía no ofrece esta actualización (HTTP %ld). Inténtelo más tarde o abra la página de Orvane Agent.",
         "El archivo descargado no está firmado por Quaderlin ni notarizado por Apple. No se ha instalado nada.",
         "No se pudo leer el archivo descargado. No se ha instalado nada.",
         "La instalación falló (%@). Descargue la nueva versión en {siteHost}/agent.",
     }},
    {"de",
     {
         "Orvane Agent ist aktiv. Orvane kann die Schlüssel von Strongbox, 1Password, Secretive, Bitwarden, gpg-agent und yubikey-agent verwenden. Die Schlüssel bleiben in ihrer App.",
         "Orvane Agent startet.",
         "Er startet mit Ihrer Sitzung, ohne Fenster und ohne Symbol. Er leitet nur Anfragen nach der Schlüsselliste und Signaturanfragen von Orvane an den in Orvane gewählten Agenten weiter. Er verbindet sich nur mit dem Internet, wenn Sie ein Update anfordern, und nur mit {siteHost}.",
         "macOS wartet auf Ihre Zustimmung: Aktivieren Sie Orvane Agent in den Systemeinstellungen unter Anmeldeobjekte.",
         "Bewegen Sie Orvane Agent in den Ordner Programme, damit er mit Ihrer Sitzung startet.",
         "Das Bewegen ist fehlgeschlagen. Ziehen Sie Orvane Agent in den Ordner Programme und öffnen Sie ihn.",
         "Orvane Agent konnte nicht starten: %@",
         "In Programme bewegen",
         "Systemeinstellungen öffnen",
         "Deinstallieren",
         "OK",
         "Orvane Agent deinstallieren?",
         "Orvane kann die Schlüssel von Strongbox, 1Password und den anderen Agenten dann nicht mehr verwenden. Sie können ihn über {siteHost}/agent erneut installieren.",
         "Abbrechen",
         "Nach Updates suchen",
         "Aktualisieren",
         "Erneut versuchen",
         "{siteHost}/agent öffnen",
         "Orvane bietet Orvane Agent Version %@ an. Sie haben Version %@.",
         "Möglicherweise ist ein Update für Orvane Agent verfügbar. Sie haben Version %@.",
         "Update wird von {siteHost} geladen…",
         "Signatur wird geprüft…",
         "Installation…",
         "Orvane Agent ist aktuell (Version %@).",
         "Version %@ installiert. Orvane Agent startet neu.",
         "Orvane Agent wurde aktualisiert (Version %@).",
         "Orvane Agent kann sich an diesem Ort nicht ersetzen. Laden Sie die neue Version von {siteHost}/agent.",
         "Download fehlgeschlagen (%@). Prüfen Sie die Verbindung und versuchen Sie es erneut.",
         "{siteHost} bietet dieses Update noch nicht an (HTTP %ld). Versuchen Sie es später erneut oder öffnen Sie die Seite von Orvane Agent.",
         "Die geladene Datei ist nicht von Quaderlin signiert und von Apple notarisiert. Es wurde nichts installiert.",
         "Die geladene Datei ist nicht lesbar. Es wurde nichts installiert.",
         "Die Installation ist fehlgeschlagen (%@). Laden Sie die neue Version von {siteHost}/agent.",
     }},
};

// Replaces every "{siteHost}" marker with Commun::siteHost, as the records are expected to hold
// them; "Open {siteHost}/agent", for instance, becomes the host name followed by "/agent", and
// text without a marker comes back unchanged.
std::string avecSite(std::string texte) {
    const std::string marque = "{siteHost}";
    for (auto i = texte.find(marque); i != std::string::npos; i = texte.find(marque, i))
        texte.replace(i, marque.size(), std::string(Commun::siteHost));
    return texte;
}

// Maps each table key to its static record; any other key falls back to English, so a misspelled
// key in tables would be compared with the English record and fail.
const Textes& record(const std::string& langue) {
    if (langue == "fr") return Textes::fr;
    if (langue == "es") return Textes::es;
    if (langue == "de") return Textes::de;
    return Textes::en;
}

// Each record is compared field by field with its translator table, after marker substitution.
TEST(Textes, LesQuatreRecordsSontLesTables) {
    // A field added to the record without a row here would go unchecked.
    ASSERT_EQ(sizeof(Textes), champs.size() * sizeof(std::string));
    // Rows are matched to fields by position, so each table must list its texts in the order of
    // champs; a misplaced row fails with the language and the field's key in the message.
    for (const auto& [langue, textes] : tables) {
        // A table one text short or long stops that language before any field is compared, since
        // positions would no longer line up.
        ASSERT_EQ(textes.size(), champs.size()) << langue;
        for (size_t i = 0; i < champs.size(); ++i)
            EXPECT_EQ(record(langue).*champs[i].second, avecSite(textes[i])) << langue << "." << champs[i].first;
    }
}

// Checks what the records must look like once shown: markers resolved, no three-dot ellipsis, and
// placeholders that formater fills completely.
TEST(Textes, PretsPourLAffichage) {
    // An empty host would let the marker checks below pass while every link text lost its host.
    const std::string site(Commun::siteHost);
    ASSERT_FALSE(site.empty());
    for (const auto& [langue, _] : tables) {
        const Textes& t = record(langue);
        for (const auto& [cle, champ] : champs) {
            const std::string& texte = t.*champ;
            // No marker may remain in the records themselves; each must already have been
            // replaced.
            EXPECT_EQ(texte.find("{siteHost}"), std::string::npos) << langue << "." << cle;
            // Three dots are refused; the tables use the single ellipsis character instead.
            EXPECT_EQ(texte.find("..."), std::string::npos) << langue << "." << cle;
        }
        // Placeholders of the texts the window fills.
        const std::string serveur = formater(t.majServeur, {503L});
        // formater fills %ld with 503, which must land inside "(HTTP 503)"; a leftover % would
        // mean an unfilled or unknown placeholder in that language.
        EXPECT_NE(serveur.find("(HTTP 503)"), std::string::npos) << langue;
        EXPECT_EQ(serveur.find('%'), std::string::npos) << langue;
        const std::string demandee = formater(t.majDemandee, {"2.0", "1.4"});
        // Placeholders are filled left to right, so the first argument, 2.0, must appear before
        // 1.4, and no % may remain afterwards.
        EXPECT_LT(demandee.find("2.0"), demandee.find("1.4")) << langue;
        EXPECT_EQ(demandee.find('%'), std::string::npos) << langue;
    }
    // The same in every language, and only these.
    std::set<std::string> ok;
    // A set collapses equal labels, so matching the one-element set {"OK"} requires every language
    // to use exactly "OK".
    for (const auto& [langue, _] : tables) ok.insert(record(langue).boutonOK);
    EXPECT_EQ(ok, std::set<std::string>{"OK"});
    // French and German share the same installing label, character for character.
    EXPECT_EQ(Textes::fr.majInstallation, Textes::de.majInstallation);
}

// The cases pin down formater's rules: %@ takes a text and %ld a long, each placeholder consumes
// the next argument, %% yields one percent sign, an inserted text is not scanned again, surplus
// arguments are ignored and a lone final % is kept.
TEST(Formatage, RemplitDansLOrdre) {
    struct Cas {
        std::string modele;
        std::vector<ArgumentTexte> arguments;
        std::string attendu;
    };
    const Cas cas[] = {
        {"Orvane Agent could not start: %@", {std::string_view("the item is off")},
         "Orvane Agent could not start: the item is off"},
        {"version %@. You have version %@.", {std::string_view("2.0"), std::string_view("1.4")},
         "version 2.0. You have version 1.4."},
        {"(HTTP %ld)", {404L}, "(HTTP 404)"},
        {"(HTTP %ld)", {-1L}, "(HTTP -1)"},
        // A text is inserted unchanged, placeholders in it included.
        {"(%@)", {std::string_view("%@ %ld 100%")}, "(%@ %ld 100%)"},
        {"100%% sure", {}, "100% sure"},
        // Missing or mismatched arguments show nothing, never garbage.
        {"a %@ b %@", {std::string_view("x")}, "a x b "},
        {"(HTTP %ld)", {std::string_view("x")}, "(HTTP )"},
        {"no placeholder", {std::string_view("x")}, "no placeholder"},
        {"trailing %", {}, "trailing %"},
    };
    for (const auto& c : cas) {
        std::string r;
        // formater is called with a braced list, so the vector is spread by hand; only zero, one
        // or two arguments are handled, and a case with more would lose everything past the
        // second.
        switch (c.arguments.size()) {
            case 0: r = formater(c.modele, {}); break;
            case 1: r = formater(c.modele, {c.arguments[0]}); break;
            default: r = formater(c.modele, {c.arguments[0], c.arguments[1]}); break;
        }
        EXPECT_EQ(r, c.attendu) << c.modele;
    }
}

// Only the first preferred language decides; a later entry is never used as a fallback, so "it-IT"
// ahead of "fr-FR" gives English.
TEST(Langue, SeulLaPremiereLangueCompte) {
    struct Cas {
        std::vector<std::string> langues;
        const Textes* attendu;
    };
    // Matching is case-sensitive ("FR-fr" gives English) and needs the whole two-letter code ("f"
    // gives English); a region after a hyphen, or after an underscore with an encoding, is
    // accepted; an empty list, an empty entry and "C" fall back to English.
    const Cas cas[] = {
        {{"fr-FR"}, &Textes::fr},
        {{"es-419"}, &Textes::es},
        {{"de-CH", "fr-FR"}, &Textes::de},
        {{"it-IT", "fr-FR"}, &Textes::en},
        {{}, &Textes::en},
        {{"f"}, &Textes::en},
        {{"FR-fr"}, &Textes::en},
        {{"fr"}, &Textes::fr},
        {{"fr_CA.UTF-8", "C"}, &Textes::fr},
        {{"C"}, &Textes::en},
        {{""}, &Textes::en},
    };
    for (const auto& c : cas) {
        std::string liste;
        // Builds a label such as "[de-CH][fr-FR]" for the failure message; an empty list prints
        // nothing.
        for (const auto& l : c.langues) liste += "[" + l + "]";
        // Addresses are compared, so pour must return one of the static records itself, not an
        // equal copy.
        EXPECT_EQ(&Textes::pour(c.langues), c.attendu) << liste;
    }
}

// The cases show LANGUAGE taking precedence over LANG and LC_ALL over LANG, and, as with lists,
// only the first entry of a colon-separated LANGUAGE counts: "it:fr" gives English.
TEST(Langue, LuesDansLEnvironnementDeLaSession) {
    struct Cas {
        const char* language;
        const char* lcAll;
        const char* lang;
        const Textes* attendu;
    };
    const Cas cas[] = {
        {"fr_FR:de", nullptr, "C.UTF-8", &Textes::fr},
        {"de_CH:fr_FR", nullptr, nullptr, &Textes::de},
        {"it:fr", nullptr, nullptr, &Textes::en},
        {nullptr, nullptr, "es_ES.UTF-8", &Textes::es},
        {nullptr, "de_DE.UTF-8", "fr_FR.UTF-8", &Textes::de},
        {nullptr, nullptr, nullptr, &Textes::en},
    };
    // A null value unsets the variable, so a case can express its absence rather than an empty
    // value.
    auto poser = [](const char* nom, const char* valeur) {
        if (valeur)
            ::setenv(nom, valeur, 1);
        else
            ::unsetenv(nom);
    };
    // Every variable is either set or cleared in each case, so no value carries over from one case
    // into the next.
    for (const auto& c : cas) {
        poser("LANGUAGE", c.language);
        poser("LC_ALL", c.lcAll);
        // LC_MESSAGES is cleared in every case so that a value inherited from the machine running
        // the tests cannot change the outcome.
        poser("LC_MESSAGES", nullptr);
        poser("LANG", c.lang);
        // Called only once all four variables are in place, so the preferences it returns come
        // from this case's environment.
        EXPECT_EQ(&Textes::pour(languesPreferees()), c.attendu)
            << (c.language ? c.language : "-") << " " << (c.lcAll ? c.lcAll : "-") << " " << (c.lang ? c.lang : "-");
    }
}

}  // namespace
