/*
 * Builds the fixtures the supervisor tests use: copies of the built bundle with a rewritten short
 * version, fake bundles holding one job definition, and shell job definitions as plist text. It
 * also runs the launch service as the bac's user, either as a long-lived supervisor or as one
 * command whose status and output are collected. It then reads back the service's job list, job
 * logs and the relay's reply. Waits are polled: attendreQue rechecks its condition every 50 ms
 * until its delay runs out.
 */
#include "tests/lanceur/essai_lanceur.h"

#include <fcntl.h>
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#ifndef ORVANE_LANCEUR_ESSAI
#error "ORVANE_LANCEUR_ESSAI must name the built launch service"
#endif

namespace fs = std::filesystem;

namespace essai {

std::string lanceurConstruit() { return ORVANE_LANCEUR_ESSAI; }

std::string copierPaquet(const std::string& dossier, std::string_view version, std::string_view nom) {
    fs::create_directories(dossier);
    const std::string paquet = dossier + "/" + std::string(nom);
    fs::copy(paquetConstruit(), paquet, fs::copy_options::recursive);
    const std::string info = paquet + "/Contents/Info.plist";
    std::string texte = lireFichier(info);
    const std::string cle = "<key>CFBundleShortVersionString</key>";
    auto k = texte.find(cle);
    // Searching from the key takes the first string element after it, which is that key's value.
    auto debut = texte.find("<string>", k);
    auto fin = texte.find("</string>", debut);
    // If the key or a tag is missing, the test is marked failed but goes on with the unchanged
    // copy.
    if (k == std::string::npos || debut == std::string::npos || fin == std::string::npos) {
        ADD_FAILURE() << "no short version in " << info;
        return paquet;
    }
    // The 8 is the length of "<string>", so only the text between the tags is replaced:
    // "<string>2.3</string>" with version "1.0.0" becomes "<string>1.0.0</string>".
    texte.replace(debut + 8, fin - debut - 8, std::string(version));
    std::ofstream(info, std::ios::trunc) << texte;
    return paquet;
}

std::string executableDe(const std::string& paquet) { return paquet + "/Contents/MacOS/Orvane Agent"; }

bool echangerChemins(const std::string& a, const std::string& b) {
    // RENAME_EXCHANGE swaps both entries in one step, so both paths must already exist.
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

std::string paquetFactice(const std::string& dossier, std::string_view nom, std::string_view plist,
                          std::string_view contenu) {
    const std::string paquet = dossier + "/" + std::string(nom);
    fs::create_directories(paquet + "/Contents/Library/LaunchAgents");
    std::ofstream(paquet + "/Contents/Library/LaunchAgents/" + std::string(plist)) << contenu;
    return paquet;
}

std::string definitionShell(std::string_view etiquette, std::string_view commande, int intervalle,
                            std::string_view keepAlive) {
    std::string texte;
    // Only the command is escaped, one character at a time, so nothing is escaped twice: "a && b"
    // becomes "a &amp;&amp; b".
    for (char c : commande) {
        if (c == '&') texte += "&amp;";
        else if (c == '<') texte += "&lt;";
        else if (c == '>') texte += "&gt;";
        else texte += c;
    }
    std::ostringstream s;
    s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      << "<key>Label</key><string>" << etiquette << "</string>"
      << "<key>ProgramArguments</key><array><string>/bin/sh</string><string>-c</string><string>" << texte
      << "</string></array>"
      << "<key>RunAtLoad</key><true/>"
      << "<key>KeepAlive</key>" << keepAlive << "<key>ThrottleInterval</key><integer>" << intervalle
      << "</integer></dict></plist>\n";
    return s.str();
}

Processus lancerSuperviseur(const Bac& bac) {
    Options o;
    o.executable = lanceurConstruit();
    o.arguments = {};
    Processus p = lancerService(bac, o);
    // A supervisor that never logs "supervising" within 30 s fails the test but is still returned.
    EXPECT_TRUE(p.attendreJournal("supervising", 30s)) << p.journal();
    return p;
}

Resultat lanceur(const Bac& bac, std::vector<std::string> arguments) {
    Options o;
    o.executable = lanceurConstruit();
    o.arguments = std::move(arguments);
    Processus p = lancerService(bac, o);
    Resultat r;
    r.statut = p.attendre(20s);
    r.sortie = p.journal();
    return r;
}

std::string dossierLanceur(const Bac& bac) { return bac.home() + "/.local/share/orvane-lanceur"; }

std::string journalTache(const Bac& bac, std::string_view etiquette) {
    return lireFichier(dossierLanceur(bac) + "/journaux/" + std::string(etiquette) + ".log");
}

std::string ping(const Bac& bac) {
    Fd fd = connecterComme(bac.uid(), bac.socket());
    if (!fd) return "<no connection>";
    return essai::echanger(fd.get(), "ORVANE-AGENT/1 PING\n", 3s);
}

pid_t pidEnCours(const Bac& bac, std::string_view etiquette) {
    Resultat r = lanceur(bac, {"list"});
    std::istringstream lignes(r.sortie);
    const std::string enCours = "\trunning (pid ";
    for (std::string ligne; std::getline(lignes, ligne);) {
        // The tab after the label keeps "com.a" from matching a line for "com.ab".
        if (!ligne.starts_with(std::string(etiquette) + "\t")) continue;
        auto i = ligne.find(enCours);
        // atoi stops at the closing parenthesis: "...\trunning (pid 4321)" gives 4321.
        if (i != std::string::npos) return pid_t(std::atoi(ligne.c_str() + i + enCours.size()));
    }
    return 0;
}

bool processusVivant(pid_t pid) {
    std::string stat = lireFichier("/proc/" + std::to_string(pid) + "/stat");
    auto fin = stat.rfind(')');
    // The state letter sits two characters after the last ')', and rfind is used because the
    // command name inside the parentheses may itself contain ')'.
    return fin != std::string::npos && fin + 2 < stat.size() && stat[fin + 2] != 'Z';
}

bool attendreQue(const std::function<bool()>& condition, std::chrono::milliseconds delai) {
    auto fin = std::chrono::steady_clock::now() + delai;
    for (;;) {
        // The condition is checked before the deadline, so a zero delay still tests it once.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= fin) return false;
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace essai
