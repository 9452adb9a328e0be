// orvane-signer: signs bundles and single files, staples notarization tickets,
// and checks a path against a requirement.
//
//   orvane-signer sign --cert C --key K [--chain I] --identifier ID PATH
//   orvane-signer staple --cert C --key K [--chain I] PATH
//   orvane-signer verify [--flags N] [-R REQUIREMENT] PATH
//
// Exit status: 0 done (or valid), 1 refused or failed (reason on standard
// error), 2 wrong usage.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "platform/signature/signature.h"
#include "platform/signature/signeur.h"

namespace {

// Refusal or failure of the operation, as opposed to wrong usage.
constexpr int sortieRefus = 1;
constexpr int sortieUsage = 2;

// Prints the message, then the synopsis; returns the usage status so callers can return it
// directly.
int usage(const char* message) {
    std::fprintf(stderr, "orvane-signer: %s\n", message);
    std::fprintf(stderr,
                 "usage: orvane-signer sign --cert C --key K [--chain I] --identifier ID PATH\n"
                 "       orvane-signer staple --cert C --key K [--chain I] PATH\n"
                 "       orvane-signer verify [--flags N] [-R REQUIREMENT] PATH\n");
    return sortieUsage;
}

// Options that take a value; the one remaining word is the path.
bool lireOptions(int argc, char** argv, std::map<std::string, std::string>& options, std::string& chemin) {
    // Starts past the command word. Any word beginning with "-" and longer than one character
    // takes the next word as its value; a lone "-" counts as the path.
    for (int i = 2; i < argc; ++i) {
        std::string_view mot = argv[i];
        if (mot.starts_with("-") && mot.size() > 1) {
            // An option as the last word, or the same option twice, makes the arguments bad.
            if (i + 1 >= argc || options.count(std::string(mot))) return false;
            options[std::string(mot)] = argv[++i];
        } else {
            // A second plain word is rejected, as is no path at all: "verify -R X a b" fails here.
            if (!chemin.empty()) return false;
            chemin = mot;
        }
    }
    return !chemin.empty();
}

// True when every given option is among admises, including when none is given; required options
// are checked by the callers.
bool seulement(const std::map<std::string, std::string>& options, std::initializer_list<std::string_view> admises) {
    for (const auto& [nom, valeur] : options) {
        bool connue = false;
        for (std::string_view a : admises) connue |= nom == a;
        if (!connue) return false;
    }
    return true;
}

// Prints "PATH: reason", adding ": detail" only when detail is non-empty; the reason text comes
// from Signature::raison for the status.
int refus(const std::string& chemin, int statut, const std::string& detail) {
    std::fprintf(stderr, "%s: %s%s%s\n", chemin.c_str(), std::string(Signature::raison(statut)).c_str(),
                 detail.empty() ? "" : ": ", detail.c_str());
    return sortieRefus;
}

int identite(const std::map<std::string, std::string>& options, const std::string& chemin,
             Signature::Identite& id) {
    // --chain is optional; a null pointer is passed when it is absent.
    auto chaine = options.find("--chain");
    std::string erreur;
    // Callers have already checked that --cert and --key are present, so at() finds both.
    int s = Signature::chargerIdentite(options.at("--cert"), options.at("--key"),
                                       chaine == options.end() ? nullptr : &chaine->second, id, erreur);
    // Zero on success lets callers write if (int r = identite(...)) return r.
    return s == Signature::succes ? 0 : refus(chemin, s, erreur);
}

int signer(const std::map<std::string, std::string>& options, const std::string& chemin) {
    if (!seulement(options, {"--cert", "--key", "--chain", "--identifier"}) || !options.count("--cert") ||
        !options.count("--key") || !options.count("--identifier"))
        return usage("sign needs --cert, --key and --identifier");
    Signature::Identite id;
    if (int r = identite(options, chemin, id)) return r;
    std::string erreur;
    int s = Signature::signerChemin(chemin, id, options.at("--identifier"), erreur);
    return s == Signature::succes ? 0 : refus(chemin, s, erreur);
}

int agrafer(const std::map<std::string, std::string>& options, const std::string& chemin) {
    if (!seulement(options, {"--cert", "--key", "--chain"}) || !options.count("--cert") || !options.count("--key"))
        return usage("staple needs --cert and --key");
    Signature::Identite id;
    if (int r = identite(options, chemin, id)) return r;
    std::string erreur;
    int s = Signature::agrafer(chemin, id, erreur);
    return s == Signature::succes ? 0 : refus(chemin, s, erreur);
}

int verifier(const std::map<std::string, std::string>& options, const std::string& chemin) {
    if (!seulement(options, {"--flags", "-R"})) return usage("verify takes --flags and -R only");
    std::uint32_t drapeaux = 0;
    if (auto f = options.find("--flags"); f != options.end()) {
        char* fin = nullptr;
        errno = 0;
        // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal: "0x10" gives 16.
        unsigned long v = std::strtoul(f->second.c_str(), &fin, 0);
        // Rejects out-of-range, empty input, trailing characters, and values above 32 bits, which
        // unsigned long may hold.
        if (errno || fin == f->second.c_str() || *fin || v > UINT32_MAX) return usage("--flags takes a number");
        drapeaux = std::uint32_t(v);
    }
    Signature::CodeStatique code;
    // The path is read first, so an unreadable path is refused before any requirement is parsed.
    if (int s = Signature::codeStatique(chemin, code); s != Signature::succes) return refus(chemin, s, "");
    int s;
    if (auto r = options.find("-R"); r != options.end()) {
        Signature::Exigence exigence;
        // The detail is the requirement text itself, so the rejected requirement is shown.
        if (int e = Signature::exigence(r->second, exigence); e != Signature::succes) return refus(chemin, e, r->second);
        s = Signature::verifierStatique(code, drapeaux, exigence);
    } else {
        s = Signature::verifierStatique(code, drapeaux);
    }
    if (s != Signature::succes) return refus(chemin, s, "");
    // Success is also reported on standard error; standard output stays empty.
    std::fprintf(stderr, "%s: valid\n", chemin.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("missing command");
    std::string_view commande = argv[1];
    std::map<std::string, std::string> options;
    std::string chemin;
    // Arguments are checked before the command, so bad arguments are reported ahead of an unknown
    // command.
    if (!lireOptions(argc, argv, options, chemin)) return usage("bad arguments");
    if (commande == "sign") return signer(options, chemin);
    if (commande == "staple") return agrafer(options, chemin);
    if (commande == "verify") return verifier(options, chemin);
    return usage("unknown command");
}
