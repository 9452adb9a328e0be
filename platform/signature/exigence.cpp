/*
 * Compiles requirement text into a tree of Noeud and evaluates that tree against a Sujet.
 * Analyseur is a recursive-descent parser that keeps one lexeme of lookahead in courant_:
 * programme primes it, and each rule consumes what it matches before calling suivant for the next.
 * disjonction calls conjonction, which calls unaire, which calls terme; this nesting gives "or"
 * the loosest binding and "!" the tightest. The parse is bounded in three ways: text length
 * (exigenceMax), leaf terms (exigenceTermesMax) and nesting depth (exigenceProfondeurMax).
 * evaluerNoeud walks the finished tree and short-circuits "and" and "or", so the Sujet is asked
 * only for the answers it needs.
 */
#include "platform/signature/exigence.h"

#include <memory>
#include <vector>

#include "platform/signature/cms.h"

namespace Signature {

namespace detail {

// One node of a compiled requirement. texte and cle are used only by the leaf kinds named beside
// them, oid only by extension, and enfants only by et, ou and non, which always has exactly one
// child.
struct Noeud {
    enum class Type { identifiant, ancre, extension, unite, info, notarise, et, ou, non };
    Type type;
    std::string texte;            // identifiant, unite, info (the bound)
    std::string cle;              // info
    Objet oid;                    // extension
    std::vector<Noeud> enfants;   // et, ou, non
};

// Keeps the requirement text and its tree together. Analyseur's string_view points into texte
// while the tree is being built.
struct Programme {
    std::string texte;
    Noeud racine;
};

}  // namespace detail

namespace {

using detail::Noeud;

// Keys of info[...]: property-list keys are plain names.
constexpr std::size_t cleMax = 128;

// One token. suivant resets it before each scan, so the end of the text arrives as type fin with
// empty text.
struct Lexeme {
    enum class Type { mot, chaine, parOuvrante, parFermante, crochetOuvrant, crochetFermant, egal, superieurEgal,
                      non, fin };
    Type type = Type::fin;
    std::string texte;
};

// Dots, dashes and digits are word characters, so "subject.OU" and "field.1.2.3" each lex as a
// single word, which crochet needs.
bool caractereMot(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

class Analyseur {
public:
    explicit Analyseur(std::string_view t) : texte_(t) {}

    // Requires the whole text to be consumed. "notarized notarized" parses one term, leaves a word
    // as lookahead instead of fin, and fails with exigenceSyntaxe.
    int programme(Noeud& racine) {
        if (int s = suivant(); s != succes) return s;
        if (int s = disjonction(racine, 0); s != succes) return s;
        return courant_.type == Lexeme::Type::fin ? succes : exigenceSyntaxe;
    }

private:
    // Skips spaces, tabs and line ends, then classifies one character. A ">" not followed by "="
    // and any other character that is neither punctuation nor a word character fail here.
    int suivant() {
        while (pos_ < texte_.size() && (texte_[pos_] == ' ' || texte_[pos_] == '\t' || texte_[pos_] == '\n' ||
                                        texte_[pos_] == '\r'))
            ++pos_;
        courant_ = Lexeme{};
        if (pos_ == texte_.size()) return succes;
        char c = texte_[pos_];
        auto simple = [&](Lexeme::Type t) {
            courant_.type = t;
            ++pos_;
            return succes;
        };
        switch (c) {
            case '(': return simple(Lexeme::Type::parOuvrante);
            case ')': return simple(Lexeme::Type::parFermante);
            case '[': return simple(Lexeme::Type::crochetOuvrant);
            case ']': return simple(Lexeme::Type::crochetFermant);
            case '=': return simple(Lexeme::Type::egal);
            case '!': return simple(Lexeme::Type::non);
            case '>':
                if (pos_ + 1 < texte_.size() && texte_[pos_ + 1] == '=') {
                    pos_ += 2;
                    courant_.type = Lexeme::Type::superieurEgal;
                    return succes;
                }
                return exigenceSyntaxe;
            case '"': return chaine();
            default: break;
        }
        if (!caractereMot(c)) return exigenceSyntaxe;
        std::size_t debut = pos_;
        while (pos_ < texte_.size() && caractereMot(texte_[pos_])) ++pos_;
        courant_.type = Lexeme::Type::mot;
        courant_.texte = std::string(texte_.substr(debut, pos_ - debut));
        return succes;
    }

    int chaine() {
        ++pos_;
        courant_.type = Lexeme::Type::chaine;
        while (pos_ < texte_.size()) {
            char c = texte_[pos_++];
            if (c == '"') return succes;
            if (c == '\\') {
                if (pos_ == texte_.size()) return exigenceSyntaxe;
                c = texte_[pos_++];
                if (c != '"' && c != '\\') return exigenceSyntaxe;
            } else if (c == '\0' || c == '\n') {
                return exigenceSyntaxe;
            }
            courant_.texte.push_back(c);
        }
        return exigenceSyntaxe;  // unterminated
    }

    bool estMot(std::string_view m) const { return courant_.type == Lexeme::Type::mot && courant_.texte == m; }

    // Checks the lookahead's type, then advances; the lexeme itself is discarded.
    int attendre(Lexeme::Type t) {
        if (courant_.type != t) return exigenceSyntaxe;
        return suivant();
    }

    int attendreMot(std::string_view m) {
        if (!estMot(m)) return exigenceSyntaxe;
        return suivant();
    }

    // Counts leaf terms over the whole text. The count is incremented before the test, so the
    // (exigenceTermesMax + 1)th term fails with limiteDepassee.
    int compter() { return ++termes_ > exigenceTermesMax ? limiteDepassee : succes; }

    // or-list of and-lists: n-ary nodes keep the tree shallow however long the text.
    int disjonction(Noeud& n, int profondeur) {
        Noeud premier;
        if (int s = conjonction(premier, profondeur); s != succes) return s;
        if (!estMot("or")) {
            n = std::move(premier);
            return succes;
        }
        // Reached only when "or" follows, so a lone conjunction is returned unwrapped and no
        // single-child ou exists. "A or B or C" becomes one ou node with three children.
        n = Noeud{Noeud::Type::ou, {}, {}, nullptr, {}};
        n.enfants.push_back(std::move(premier));
        while (estMot("or")) {
            if (int s = suivant(); s != succes) return s;
            Noeud autre;
            if (int s = conjonction(autre, profondeur); s != succes) return s;
            n.enfants.push_back(std::move(autre));
        }
        return succes;
    }

    int conjonction(Noeud& n, int profondeur) {
        Noeud premier;
        if (int s = unaire(premier, profondeur); s != succes) return s;
        if (!estMot("and")) {
            n = std::move(premier);
            return succes;
        }
        // As in disjonction: "A and B and C" becomes one et node with three children, and the
        // chain adds no depth.
        n = Noeud{Noeud::Type::et, {}, {}, nullptr, {}};
        n.enfants.push_back(std::move(premier));
        while (estMot("and")) {
            if (int s = suivant(); s != succes) return s;
            Noeud autre;
            if (int s = unaire(autre, profondeur); s != succes) return s;
            n.enfants.push_back(std::move(autre));
        }
        return succes;
    }

    // Depth grows only for "!" and "(". "!!A" reaches depth 2, and "((A))" does too, whatever the
    // length of the and/or chains inside them.
    int unaire(Noeud& n, int profondeur) {
        if (courant_.type == Lexeme::Type::non || courant_.type == Lexeme::Type::parOuvrante) {
            if (profondeur + 1 > exigenceProfondeurMax) return limiteDepassee;
            bool negation = courant_.type == Lexeme::Type::non;
            if (int s = suivant(); s != succes) return s;
            if (negation) {
                n = Noeud{Noeud::Type::non, {}, {}, nullptr, {}};
                n.enfants.emplace_back();
                // Recursing into unaire rather than conjonction makes "!" bind tightest: "!A and
                // B" means (!A) and B.
                return unaire(n.enfants.back(), profondeur + 1);
            }
            // A parenthesised expression yields its inner node directly; no node marks the
            // parentheses.
            if (int s = disjonction(n, profondeur + 1); s != succes) return s;
            return attendre(Lexeme::Type::parFermante);
        }
        // Only leaf terms are counted; operators and parentheses are not.
        if (int s = compter(); s != succes) return s;
        return terme(n);
    }

    int terme(Noeud& n) {
        if (estMot("identifier")) {
            if (int s = suivant(); s != succes) return s;
            return texteAttendu(n, Noeud::Type::identifiant);
        }
        if (estMot("anchor")) {
            if (int s = suivant(); s != succes) return s;
            // The two words must follow in this order; nothing else may follow "anchor".
            if (int s = attendreMot("apple"); s != succes) return s;
            if (int s = attendreMot("generic"); s != succes) return s;
            n = Noeud{Noeud::Type::ancre, {}, {}, nullptr, {}};
            return succes;
        }
        if (estMot("notarized")) {
            n = Noeud{Noeud::Type::notarise, {}, {}, nullptr, {}};
            return suivant();
        }
        if (estMot("certificate")) return certificat(n);
        if (estMot("info")) return info(n);
        return exigenceSyntaxe;
    }

    int texteAttendu(Noeud& n, Noeud::Type type) {
        if (courant_.type != Lexeme::Type::chaine) return exigenceSyntaxe;
        n = Noeud{type, std::move(courant_.texte), {}, nullptr, {}};
        return suivant();
    }

    // The bracketed content must be a single word lexeme, so a quoted string inside the brackets
    // is refused.
    int crochet(std::string& contenu) {
        if (int s = attendre(Lexeme::Type::crochetOuvrant); s != succes) return s;
        if (courant_.type != Lexeme::Type::mot) return exigenceSyntaxe;
        contenu = std::move(courant_.texte);
        if (int s = suivant(); s != succes) return s;
        return attendre(Lexeme::Type::crochetFermant);
    }

    // "subject.OU" requires = "TEXT". A field must start with "field." and name an object
    // identifier that objetOid accepts; for "field.1.2.3", objetOid receives "1.2.3".
    int certificat(Noeud& n) {
        if (int s = suivant(); s != succes) return s;
        if (int s = attendreMot("leaf"); s != succes) return s;
        std::string champ;
        if (int s = crochet(champ); s != succes) return s;
        constexpr std::string_view prefixeChamp = "field.";
        if (champ == "subject.OU") {
            if (int s = attendre(Lexeme::Type::egal); s != succes) return s;
            return texteAttendu(n, Noeud::Type::unite);
        }
        if (!champ.starts_with(prefixeChamp)) return exigenceSyntaxe;
        Objet oid = objetOid(std::string_view(champ).substr(prefixeChamp.size()));
        if (!oid) return exigenceSyntaxe;
        n = Noeud{Noeud::Type::extension, {}, {}, std::move(oid), {}};
        // "exists" is optional, so both forms of the field test compile to the same extension
        // node.
        if (estMot("exists")) return suivant();
        return succes;
    }

    int info(Noeud& n) {
        if (int s = suivant(); s != succes) return s;
        std::string cle;
        if (int s = crochet(cle); s != succes) return s;
        // Keys longer than cleMax bytes are refused at compile time.
        if (cle.size() > cleMax) return exigenceSyntaxe;
        if (int s = attendre(Lexeme::Type::superieurEgal); s != succes) return s;
        if (int s = texteAttendu(n, Noeud::Type::info); s != succes) return s;
        // The key is set after texteAttendu, because that call assigns a fresh node to n.
        n.cle = std::move(cle);
        return succes;
    }

    std::string_view texte_;
    std::size_t pos_ = 0;
    Lexeme courant_;
    std::size_t termes_ = 0;
};

// A leaf whose answer the Sujet cannot give (no identifier, OU or info value) evaluates false, and
// so does the info comparison when the value is below the bound.
bool evaluerNoeud(const Noeud& n, const Sujet& sujet) {
    switch (n.type) {
        case Noeud::Type::identifiant: {
            auto id = sujet.identifiant();
            return id && *id == n.texte;
        }
        case Noeud::Type::ancre: return sujet.ancre();
        case Noeud::Type::extension: return sujet.extensionFeuille(n.oid.get());
        case Noeud::Type::unite: {
            auto ou = sujet.uniteFeuille();
            return ou && *ou == n.texte;
        }
        case Noeud::Type::info: {
            auto valeur = sujet.info(n.cle);
            // Numeric-aware: value "1000" against bound "142" gives a positive result, so the test
            // passes.
            return valeur && comparerNumerique(*valeur, n.texte) >= 0;
        }
        case Noeud::Type::notarise: return sujet.notarise();
        case Noeud::Type::et:
            for (const Noeud& e : n.enfants)
                if (!evaluerNoeud(e, sujet)) return false;
            return true;
        case Noeud::Type::ou:
            for (const Noeud& e : n.enfants)
                if (evaluerNoeud(e, sujet)) return true;
            return false;
        case Noeud::Type::non: return !evaluerNoeud(n.enfants.front(), sujet);
    }
    // Reached only for a type value outside the enumeration.
    return false;
}

bool chiffre(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int compiler(std::string_view texte, Exigence& resultat) {
    // Reset first, so a failed compile leaves an empty Exigence.
    resultat = Exigence{};
    if (texte.size() > exigenceMax) return limiteDepassee;
    auto programme = std::make_shared<detail::Programme>();
    // The text is copied into the shared Programme before parsing, so the Analyseur's view
    // outlives the caller's buffer.
    programme->texte = std::string(texte);
    Analyseur a(programme->texte);
    if (int s = a.programme(programme->racine); s != succes) return s;
    resultat = Exigence(std::move(programme));
    return succes;
}

bool evaluer(const Exigence& exigence, const Sujet& sujet) {
    // An empty or failed Exigence never satisfies anything.
    if (!exigence.valide()) return false;
    return evaluerNoeud(exigence.etat()->racine, sujet);
}

// Each run of digits is compared by value with leading zeros ignored, and every other byte is
// compared as unsigned. "1.02" against "1.2" gives 0: 1 equals 1, "." equals ".", and "02" becomes
// "2". "00" equals "0", because both runs are empty once the zeros are stripped.
int comparerNumerique(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (chiffre(a[i]) && chiffre(b[j])) {
            std::size_t di = i, dj = j;
            while (di < a.size() && a[di] == '0') ++di;
            while (dj < b.size() && b[dj] == '0') ++dj;
            std::size_t fi = di, fj = dj;
            while (fi < a.size() && chiffre(a[fi])) ++fi;
            while (fj < b.size() && chiffre(b[fj])) ++fj;
            // Without leading zeros, the longer number is the larger one.
            if (fi - di != fj - dj) return fi - di < fj - dj ? -1 : 1;
            // Equal-length digit runs compare in the same order as their values.
            if (int c = a.substr(di, fi - di).compare(b.substr(dj, fj - dj)); c != 0) return c < 0 ? -1 : 1;
            i = fi;
            j = fj;
            continue;
        }
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i == a.size() && j == b.size()) return 0;
    // When one side runs out first, it is the smaller: "1.2" against "1.2.3" gives -1.
    return i == a.size() ? -1 : 1;
}

}  // namespace Signature
