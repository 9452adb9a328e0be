/*
 * Provides helpers for the signature tests: scratch folders, bundle trees and files of random
 * bytes, shell commands, and signing, stapling and static checks that go through the Signature
 * library. The first call to dossierTemporaire makes one unique root under ORVANE_ESSAIS_TMP.
 * Every later folder is a numbered child of that root, and a function-local static removes the
 * whole tree when the program exits. signer and agrafer load an identity from the PEM and key
 * files of a PKI folder, then stop the test on failure. verifier returns the first nonzero status
 * from loading the code, compiling the requirement or checking it.
 */
#include "atelier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/signature/signature.h"
#include "platform/signature/signeur.h"

namespace fs = std::filesystem;

namespace atelier {

const std::string exigencePair =
    "identifier \"com.quaderlin.orvane\" and anchor apple generic and (certificate "
    "leaf[field.1.2.840.113635.100.6.1.9] or certificate leaf[field.1.2.840.113635.100.6.1.25.1]) and "
    "info[CFBundleVersion] >= \"142\"";
// exigenceApp below is this text with one more identifier clause added by "and".
const std::string exigenceEquipe =
    "anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate "
    "leaf[subject.OU] = \"QK7H4Z2M9W\" and notarized";
const std::string exigenceApp = exigenceEquipe + " and identifier \"com.quaderlin.orvane.agent\"";

namespace {

// An empty racine means no root was made yet, so there is nothing to remove. The error_code
// overload makes a failed removal at exit silent instead of throwing from a destructor.
struct Nettoyage {
    std::string racine;
    ~Nettoyage() {
        std::error_code ec;
        if (!racine.empty()) fs::remove_all(racine, ec);
    }
};

// A function-local static is built on first use and destroyed at normal program exit, which is
// when the scratch tree goes away.
Nettoyage& nettoyage() {
    static Nettoyage n;
    return n;
}

}  // namespace

std::string pki() { return ORVANE_PKI; }

// mkdtemp replaces the XXXXXX in modele's own buffer, so r points at the finished path. A failure
// aborts, because no test can run without a root.
std::string dossierTemporaire() {
    Nettoyage& n = nettoyage();
    if (n.racine.empty()) {
        std::string modele = std::string(ORVANE_ESSAIS_TMP) + "/essai-XXXXXX";
        fs::create_directories(ORVANE_ESSAIS_TMP);
        char* r = ::mkdtemp(modele.data());
        if (!r) std::abort();
        n.racine = r;
    }
    // The counter is never reset, so each call in one run gets a new subfolder (1, 2, 3, ...) and
    // no folder is reused.
    static int compteur = 0;
    std::string d = n.racine + "/" + std::to_string(++compteur);
    fs::create_directories(d);
    return d;
}

// When output is wanted, " 2>&1" is appended so sortie also holds stderr. Otherwise the output is
// still read and then dropped. Returns -1 if popen fails or the command did not exit normally, for
// example when killed by a signal.
int executer(const std::string& commande, std::string* sortie) {
    FILE* p = ::popen((commande + (sortie ? " 2>&1" : "")).c_str(), "r");
    if (!p) return -1;
    std::string lu;
    char tampon[4096];
    size_t n;
    while ((n = std::fread(tampon, 1, sizeof tampon, p)) > 0) lu.append(tampon, n);
    // The pipe is drained to EOF before pclose so the child never blocks on a full pipe while
    // pclose waits for it.
    int st = ::pclose(p);
    if (sortie) *sortie = lu;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Binary mode keeps NUL and CR bytes exactly as stored.
std::string lire(const std::string& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void ecrire(const std::string& chemin, std::string_view contenu) {
    std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
    f.write(contenu.data(), std::streamsize(contenu.size()));
}

// Flips the lowest bit of one byte in place: 0x41 becomes 0x40. get moves the position forward, so
// seekp goes back to the same offset before writing.
void inverserOctet(const std::string& chemin, std::uint64_t position) {
    std::fstream f(chemin, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(std::streamoff(position));
    char c = 0;
    f.get(c);
    f.seekp(std::streamoff(position));
    f.put(char(c ^ 0x01));
}

// The plist always carries the same bundle identifier. Only the executable name and
// CFBundleVersion change between calls.
std::string creerPaquet(const std::string& dossier, const std::string& nom, std::string_view version,
                        const std::string& executable) {
    std::string p = dossier + "/" + nom + ".app";
    fs::create_directories(p + "/Contents/MacOS");
    fs::create_directories(p + "/Contents/Resources/sous");
    ecrire(p + "/Contents/Info.plist",
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleExecutable</key><string>" + nom + "</string>\n"
           "<key>CFBundleIdentifier</key><string>com.quaderlin.orvane.agent</string>\n"
           "<key>CFBundleVersion</key><string>" + std::string(version) + "</string>\n"
           "</dict></plist>\n");
    std::string exe = p + "/Contents/MacOS/" + nom;
    // With no source given, the executable is a two-line shell script that exits 0. chmod 0755
    // makes it runnable in both cases.
    if (executable.empty())
        ecrire(exe, "#!/bin/sh\nexit 0\n");
    else
        fs::copy_file(executable, exe, fs::copy_options::overwrite_existing);
    ::chmod(exe.c_str(), 0755);
    ecrire(p + "/Contents/Resources/a.txt", "premier\n");
    // The length is given explicitly because the first byte is NUL, and a plain C string would end
    // there.
    ecrire(p + "/Contents/Resources/sous/b.bin", std::string("\x00\x01\x02\x03", 4));
    // The link target is relative, so it still resolves to Resources/a.txt after the bundle is
    // copied or moved.
    fs::create_symlink("a.txt", p + "/Contents/Resources/lien");
    return p;
}

// The fixed seed gives the same bytes for the same size on every run. Each byte is the low 8 bits
// of one generator output.
std::string creerFichier(const std::string& dossier, const std::string& nom, std::size_t taille) {
    std::mt19937 gen(42);
    std::string octets(taille, '\0');
    for (char& c : octets) c = char(gen());
    std::string chemin = dossier + "/" + nom;
    ecrire(chemin, octets);
    return chemin;
}

// The leaf name picks <feuille>.pem and <feuille>.key. "notaire" is loaded with no chain, and
// every other leaf uses intermediaire.pem. EXPECT is used instead of ASSERT because gtest's ASSERT
// can only return from void functions.
Signature::Identite identite(std::string_view feuille, const std::string& dossierPki) {
    Signature::Identite id;
    std::string erreur;
    std::string base = dossierPki + "/" + std::string(feuille);
    std::string chaine = dossierPki + "/intermediaire.pem";
    bool racineDirecte = feuille == "notaire";
    EXPECT_EQ(Signature::succes, Signature::chargerIdentite(base + ".pem", base + ".key",
                                                            racineDirecte ? nullptr : &chaine, id, erreur))
        << erreur;
    return id;
}

void signer(const std::string& chemin, std::string_view feuille, std::string_view identifiant,
            const std::string& dossierPki) {
    std::string erreur;
    ASSERT_EQ(Signature::succes, Signature::signerChemin(chemin, identite(feuille, dossierPki), identifiant, erreur))
        << erreur;
}

// The staple is always made with the "notaire" identity from the same PKI folder.
void agrafer(const std::string& chemin, const std::string& dossierPki) {
    std::string erreur;
    ASSERT_EQ(Signature::succes, Signature::agrafer(chemin, identite("notaire", dossierPki), erreur)) << erreur;
}

namespace {

// A null texte checks the code without a requirement. Otherwise the requirement is compiled first,
// and a syntax or limit status is returned before any check runs.
int verifierAvec(const std::string& chemin, std::uint32_t drapeaux, const std::string* texte) {
    Signature::CodeStatique code;
    if (int s = Signature::codeStatique(chemin, code)) return s;
    if (!texte) return Signature::verifierStatique(code, drapeaux);
    Signature::Exigence e;
    if (int s = Signature::exigence(*texte, e)) return s;
    return Signature::verifierStatique(code, drapeaux, e);
}

}  // namespace

int verifier(const std::string& chemin, std::uint32_t drapeaux, const std::string& exigence) {
    return verifierAvec(chemin, drapeaux, &exigence);
}

int verifier(const std::string& chemin, std::uint32_t drapeaux) { return verifierAvec(chemin, drapeaux, nullptr); }

}  // namespace atelier
