/*
 * Defines the four language records, English, French, Spanish and German, that the header declares
 * and that Textes::pour and Textes::courants choose from. The build must define ORVANE_SITE_HOST,
 * and it must expand to a string literal, because SITE is joined to the neighbouring literals by
 * adjacent-literal concatenation. Each placeholder is a printf-style specifier with no position
 * number. The caller's arguments are therefore used in the order the specifiers are written, so
 * every translation keeps the specifiers, their count and their order as the header notes for that
 * field. Accented letters are written as universal character names, which keeps the source file
 * pure ASCII.
 */
#include "ui/textes.h"

#ifndef ORVANE_SITE_HOST
#error "ORVANE_SITE_HOST must name the distribution web site"
#endif

// The host is part of each stored text, written where it belongs in the
// sentence; no text keeps a marker to fill at display time.
#define SITE ORVANE_SITE_HOST

// Designated initialisers follow the declaration order of the record, so the
// compiler refuses a record with a missing or misplaced text.

const Textes Textes::en{
    .actif = "Orvane Agent is running. Orvane can use the keys of Strongbox, 1Password, Secretive, Bitwarden, "
             "gpg-agent and yubikey-agent. The keys stay in their app.",
    .demarrage = "Orvane Agent is starting.",
    .discret = "It starts with your session, with no window or icon. It only passes key list and signature requests "
               "from Orvane to the agent chosen in Orvane. It only connects to the Internet when you ask it to "
               "update, and only to " SITE ".",
    .approbation = "macOS is waiting for your approval: turn on Orvane Agent in System Settings, Login Items.",
    .deplacer = "Move Orvane Agent to the Applications folder so that it starts with your session.",
    .deplacerImpossible = "The move failed. Drag Orvane Agent to the Applications folder, then open it.",
    .erreur = "Orvane Agent could not start: %@",
    .boutonDeplacer = "Move to Applications",
    .boutonReglages = "Open System Settings",
    .boutonDesinstaller = "Uninstall",
    .boutonOK = "OK",
    .confirmationTitre = "Uninstall Orvane Agent?",
    .confirmationTexte = "Orvane will no longer be able to use the keys of Strongbox, 1Password and the other "
                         "agents. You can reinstall it from " SITE "/agent.",
    .annuler = "Cancel",
    .boutonMaj = "Check for Updates",
    .boutonMettreAJour = "Update",
    .boutonReessayer = "Try Again",
    .boutonPage = "Open " SITE "/agent",
    .majDemandee = "Orvane offers Orvane Agent version %@. You have version %@.",
    .majPossible = "An update to Orvane Agent may be available. You have version %@.",
    .majTelechargement = "Downloading the update from " SITE "\u2026",
    .majVerification = "Checking the signature\u2026",
    .majInstallation = "Installing\u2026",
    .majAJour = "Orvane Agent is up to date (version %@).",
    .majInstallee = "Version %@ installed. Orvane Agent is restarting.",
    .majFaite = "Orvane Agent has been updated (version %@).",
    .majEmplacement = "Orvane Agent cannot replace itself in this location. Download the new version from " SITE
                      "/agent.",
    .majReseau = "The download failed (%@). Check your connection, then try again.",
    .majServeur = SITE " does not offer this update yet (HTTP %ld). Try again later, or open the Orvane Agent page.",
    .majSignature = "The downloaded file is not signed by Quaderlin and notarized by Apple. Nothing was installed.",
    .majContenu = "The downloaded file could not be read. Nothing was installed.",
    .majInstallationEchec = "The installation failed (%@). Download the new version from " SITE "/agent.",
};

// The French record. Each field says what the English field of the same name says. In majDemandee
// the proposed version still comes before the running one, because the two "%@" are filled in
// written order: moving them within the sentence would swap the numbers shown. The spaces before
// ":" and "?" are plain ASCII spaces. Every mention of the host goes through SITE, so changing the
// build's host changes all four languages at once.
const Textes Textes::fr{
    .actif = "Orvane Agent est actif. Orvane peut utiliser les cl\u00e9s de Strongbox, 1Password, Secretive, "
             "Bitwarden, gpg-agent et yubikey-agent. Les cl\u00e9s restent dans leur application.",
    .demarrage = "Orvane Agent d\u00e9marre.",
    .discret = "Il d\u00e9marre avec votre session, sans fen\u00eatre ni ic\u00f4ne. Il transmet seulement \u00e0 "
               "l'agent choisi dans Orvane la demande de la liste des cl\u00e9s et les demandes de signature. Il ne "
               "se connecte \u00e0 Internet que lorsque vous lui demandez une mise \u00e0 jour, et seulement \u00e0 " SITE
               ".",
    .approbation = "macOS attend votre accord : activez Orvane Agent dans R\u00e9glages Syst\u00e8me, rubrique "
                   "Ouverture.",
    .deplacer = "Placez Orvane Agent dans le dossier Applications pour qu'il d\u00e9marre avec votre session.",
    .deplacerImpossible = "Le d\u00e9placement a \u00e9chou\u00e9. Glissez Orvane Agent dans le dossier "
                          "Applications, puis ouvrez-le.",
    .erreur = "Orvane Agent n'a pas pu d\u00e9marrer : %@",
    .boutonDeplacer = "D\u00e9placer dans Applications",
    .boutonReglages = "Ouvrir les R\u00e9glages",
    .boutonDesinstaller = "D\u00e9sinstaller",
    .boutonOK = "OK",
    .confirmationTitre = "D\u00e9sinstaller Orvane Agent ?",
    .confirmationTexte = "Orvane ne pourra plus utiliser les cl\u00e9s de Strongbox, 1Password et des autres "
                         "agents. Vous pourrez le r\u00e9installer depuis " SITE "/agent.",
    .annuler = "Annuler",
    .boutonMaj = "Rechercher une mise \u00e0 jour",
    .boutonMettreAJour = "Mettre \u00e0 jour",
    .boutonReessayer = "R\u00e9essayer",
    .boutonPage = "Ouvrir " SITE "/agent",
    .majDemandee = "Orvane propose la version %@ de Orvane Agent. Vous avez la version %@.",
    .majPossible = "Une mise \u00e0 jour de Orvane Agent est peut-\u00eatre disponible. Vous avez la version %@.",
    .majTelechargement = "T\u00e9l\u00e9chargement de la mise \u00e0 jour depuis " SITE "\u2026",
    .majVerification = "V\u00e9rification de la signature\u2026",
    .majInstallation = "Installation\u2026",
    .majAJour = "Orvane Agent est \u00e0 jour (version %@).",
    .majInstallee = "Version %@ install\u00e9e. Orvane Agent red\u00e9marre.",
    .majFaite = "Orvane Agent a \u00e9t\u00e9 mis \u00e0 jour (version %@).",
    .majEmplacement = "Orvane Agent ne peut pas se remplacer \u00e0 cet emplacement. T\u00e9l\u00e9chargez la "
                      "nouvelle version sur " SITE "/agent.",
    .majReseau = "T\u00e9l\u00e9chargement impossible (%@). V\u00e9rifiez la connexion, puis r\u00e9essayez.",
    .majServeur = SITE " ne propose pas cette mise \u00e0 jour pour le moment (HTTP %ld). R\u00e9essayez plus tard, "
                       "ou ouvrez la page de Orvane Agent.",
    .majSignature = "Le fichier t\u00e9l\u00e9charg\u00e9 n'est pas sign\u00e9 par Quaderlin et notaris\u00e9 par "
                    "Apple. Rien n'a \u00e9t\u00e9 install\u00e9.",
    .majContenu = "Le fichier t\u00e9l\u00e9charg\u00e9 est illisible. Rien n'a \u00e9t\u00e9 install\u00e9.",
    .majInstallationEchec = "L'installation a \u00e9chou\u00e9 (%@). T\u00e9l\u00e9chargez la nouvelle version sur " SITE
                            "/agent.",
};

const Textes Textes::es{
    .actif = "Orvane Agent est\u00e1 activo. Orvane puede usar las claves de Strongbox, 1Password, Secretive, "
             "Bitwarden, gpg-agent y yubikey-agent. Las claves se quedan en su aplicaci\u00f3n.",
    .demarrage = "Orvane Agent se est\u00e1 iniciando.",
    .discret = "Se inicia con su sesi\u00f3n, sin ventana ni icono. Solo transmite al agente elegido en Orvane la "
               "petici\u00f3n de la lista de claves y las peticiones de firma. Solo se conecta a Internet cuando le "
               "pide una actualizaci\u00f3n, y solo a " SITE ".",
    .approbation = "macOS espera su autorizaci\u00f3n: active Orvane Agent en Ajustes del Sistema, secci\u00f3n "
                   "\u00cdtems de inicio.",
    .deplacer = "Mueva Orvane Agent a la carpeta Aplicaciones para que se inicie con su sesi\u00f3n.",
    .deplacerImpossible = "No se pudo mover. Arrastre Orvane Agent a la carpeta Aplicaciones y \u00e1bralo.",
    .erreur = "Orvane Agent no pudo iniciarse: %@",
    .boutonDeplacer = "Mover a Aplicaciones",
    .boutonReglages = "Abrir Ajustes",
    .boutonDesinstaller = "Desinstalar",
    .boutonOK = "OK",
    .confirmationTitre = "\u00bfDesinstalar Orvane Agent?",
    .confirmationTexte = "Orvane ya no podr\u00e1 usar las claves de Strongbox, 1Password y los dem\u00e1s "
                         "agentes. Puede reinstalarlo desde " SITE "/agent.",
    .annuler = "Cancelar",
    .boutonMaj = "Buscar actualizaciones",
    .boutonMettreAJour = "Actualizar",
    .boutonReessayer = "Reintentar",
    .boutonPage = "Abrir " SITE "/agent",
    .majDemandee = "Orvane propone la versi\u00f3n %@ de Orvane Agent. Tiene la versi\u00f3n %@.",
    .majPossible = "Puede haber una actualizaci\u00f3n de Orvane Agent. Tiene la versi\u00f3n %@.",
    .majTelechargement = "Descargando la actualizaci\u00f3n desde " SITE "\u2026",
    .majVerification = "Comprobando la firma\u2026",
    .majInstallation = "Instalando\u2026",
    .majAJour = "Orvane Agent est\u00e1 actualizado (versi\u00f3n %@).",
    .majInstallee = "Versi\u00f3n %@ instalada. Orvane Agent se reinicia.",
    .majFaite = "Orvane Agent se ha actualizado (versi\u00f3n %@).",
    .majEmplacement = "Orvane Agent no puede reemplazarse en esta ubicaci\u00f3n. Descargue la nueva versi\u00f3n "
                      "en " SITE "/agent.",
    .majReseau = "No se pudo descargar (%@). Compruebe la conexi\u00f3n e int\u00e9ntelo de nuevo.",
    .majServeur = SITE " todav\u00eda no ofrece esta actualizaci\u00f3n (HTTP %ld). Int\u00e9ntelo m\u00e1s tarde "
                       "o abra la p\u00e1gina de Orvane Agent.",
    .majSignature = "El archivo descargado no est\u00e1 firmado por Quaderlin ni notarizado por Apple. No se ha "
                    "instalado nada.",
    .majContenu = "No se pudo leer el archivo descargado. No se ha instalado nada.",
    .majInstallationEchec = "La instalaci\u00f3n fall\u00f3 (%@). Descargue la nueva versi\u00f3n en " SITE
                            "/agent.",
};

// The German record. boutonPage starts with SITE because German puts the verb last; the literal
// after it begins with "/agent", so the button still shows the host followed by the page path.
// These four objects hold std::string values with heap storage, so they are built during this
// file's dynamic initialisation. Another file's static initialiser must not read them, because its
// order relative to this file is unspecified.
const Textes Textes::de{
    .actif = "Orvane Agent ist aktiv. Orvane kann die Schl\u00fcssel von Strongbox, 1Password, Secretive, "
             "Bitwarden, gpg-agent und yubikey-agent verwenden. Die Schl\u00fcssel bleiben in ihrer App.",
    .demarrage = "Orvane Agent startet.",
    .discret = "Er startet mit Ihrer Sitzung, ohne Fenster und ohne Symbol. Er leitet nur Anfragen nach der "
               "Schl\u00fcsselliste und Signaturanfragen von Orvane an den in Orvane gew\u00e4hlten Agenten weiter. "
               "Er verbindet sich nur mit dem Internet, wenn Sie ein Update anfordern, und nur mit " SITE ".",
    .approbation = "macOS wartet auf Ihre Zustimmung: Aktivieren Sie Orvane Agent in den Systemeinstellungen unter "
                   "Anmeldeobjekte.",
    .deplacer = "Bewegen Sie Orvane Agent in den Ordner Programme, damit er mit Ihrer Sitzung startet.",
    .deplacerImpossible = "Das Bewegen ist fehlgeschlagen. Ziehen Sie Orvane Agent in den Ordner Programme und "
                          "\u00f6ffnen Sie ihn.",
    .erreur = "Orvane Agent konnte nicht starten: %@",
    .boutonDeplacer = "In Programme bewegen",
    .boutonReglages = "Systemeinstellungen \u00f6ffnen",
    .boutonDesinstaller = "Deinstallieren",
    .boutonOK = "OK",
    .confirmationTitre = "Orvane Agent deinstallieren?",
    .confirmationTexte = "Orvane kann die Schl\u00fcssel von Strongbox, 1Password und den anderen Agenten dann "
                         "nicht mehr verwenden. Sie k\u00f6nnen ihn \u00fcber " SITE "/agent erneut installieren.",
    .annuler = "Abbrechen",
    .boutonMaj = "Nach Updates suchen",
    .boutonMettreAJour = "Aktualisieren",
    .boutonReessayer = "Erneut versuchen",
    .boutonPage = SITE "/agent \u00f6ffnen",
    .majDemandee = "Orvane bietet Orvane Agent Version %@ an. Sie haben Version %@.",
    .majPossible = "M\u00f6glicherweise ist ein Update f\u00fcr Orvane Agent verf\u00fcgbar. Sie haben Version %@.",
    .majTelechargement = "Update wird von " SITE " geladen\u2026",
    .majVerification = "Signatur wird gepr\u00fcft\u2026",
    .majInstallation = "Installation\u2026",
    .majAJour = "Orvane Agent ist aktuell (Version %@).",
    .majInstallee = "Version %@ installiert. Orvane Agent startet neu.",
    .majFaite = "Orvane Agent wurde aktualisiert (Version %@).",
    .majEmplacement = "Orvane Agent kann sich an diesem Ort nicht ersetzen. Laden Sie die neue Version von " SITE
                      "/agent.",
    .majReseau = "Download fehlgeschlagen (%@). Pr\u00fcfen Sie die Verbindung und versuchen Sie es erneut.",
    .majServeur = SITE " bietet dieses Update noch nicht an (HTTP %ld). Versuchen Sie es sp\u00e4ter erneut oder "
                       "\u00f6ffnen Sie die Seite von Orvane Agent.",
    .majSignature = "Die geladene Datei ist nicht von Quaderlin signiert und von Apple notarisiert. Es wurde nichts "
                    "installiert.",
    .majContenu = "Die geladene Datei ist nicht lesbar. Es wurde nichts installiert.",
    .majInstallationEchec = "Die Installation ist fehlgeschlagen (%@). Laden Sie die neue Version von " SITE
                            "/agent.",
};
