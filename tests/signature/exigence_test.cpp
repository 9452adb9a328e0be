// The requirement language: what compiles, and what each term means.

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <set>

#include "atelier.h"
#include "platform/signature/exigence.h"

namespace {

using namespace Signature;

struct CasCompilation {
    const char* texte;
    int attendu;
};

TEST(ExigenceCompilation, FormesDuLangageSeulement) {
    // One "notarized" plus exigenceTermesMax more joined by "and" gives one term over the limit.
    const std::string longue = [] {
        std::string t = "notarized";
        for (std::size_t i = 1; i <= exigenceTermesMax; ++i) t += " and notarized";
        return t;
    }();
    // One more level of nested parentheses than exigenceProfondeurMax allows.
    const std::string profonde = std::string(exigenceProfondeurMax + 1, '(') + "notarized" +
                                 std::string(exigenceProfondeurMax + 1, ')');
    // Only spaces, yet the result is limiteDepassee and not exigenceSyntaxe as for "   ", so the
    // length is checked before the parse.
    const std::string tropLongue(exigenceMax + 1, ' ');
    const CasCompilation cas[] = {
        {atelier::exigencePair.c_str(), succes},
        {atelier::exigenceEquipe.c_str(), succes},
        {atelier::exigenceApp.c_str(), succes},
        {"identifier \"a\"", succes},
        {"anchor apple generic", succes},
        {"certificate leaf[field.1.2.3]", succes},
        {"certificate leaf [ field.1.2.3 ] exists", succes},
        {"certificate leaf[subject.OU] = \"T\"", succes},
        {"info[CFBundleVersion] >= \"1.2\"", succes},
        {"notarized", succes},
        {"!notarized", succes},
        {"! ! notarized", succes},
        {"(notarized or anchor apple generic) and !identifier \"x\"", succes},
        {"identifier \"a \\\"q\\\" \\\\\"", succes},
        {"identifier \"\"", succes},
        {"\n\tnotarized\r\n", succes},
        // Outside the language.
        {"", exigenceSyntaxe},
        {"   ", exigenceSyntaxe},
        {"identifier a", exigenceSyntaxe},
        {"identifier = \"a\"", exigenceSyntaxe},
        {"identifier \"a", exigenceSyntaxe},
        {"identifier \"a\\n\"", exigenceSyntaxe},
        {"anchor apple", exigenceSyntaxe},
        {"anchor apple generic generic", exigenceSyntaxe},
        {"anchor generic", exigenceSyntaxe},
        {"certificate root[field.1.2.3]", exigenceSyntaxe},
        {"certificate feuille[field.1.2.3]", exigenceSyntaxe},
        {"certificate leaf[field.]", exigenceSyntaxe},
        {"certificate leaf[field.1]", exigenceSyntaxe},
        {"certificate leaf[field.3.2]", exigenceSyntaxe},
        {"certificate leaf[field.1.02]", exigenceSyntaxe},
        {"certificate leaf[field.1..2]", exigenceSyntaxe},
        {"certificate leaf[field.1.2.]", exigenceSyntaxe},
        {"certificate leaf[field.codeSigning]", exigenceSyntaxe},
        {"certificate leaf[field.1.2.3] = \"x\"", exigenceSyntaxe},
        {"certificate leaf[subject.CN] = \"T\"", exigenceSyntaxe},
        {"certificate leaf[subject.OU] exists", exigenceSyntaxe},
        {"certificate leaf[subject.OU] \"T\"", exigenceSyntaxe},
        {"info[CFBundleVersion] = \"1\"", exigenceSyntaxe},
        {"info[CFBundleVersion] > \"1\"", exigenceSyntaxe},
        {"info[] >= \"1\"", exigenceSyntaxe},
        {"info[\"K\"] >= \"1\"", exigenceSyntaxe},
        {"notarized and", exigenceSyntaxe},
        {"and notarized", exigenceSyntaxe},
        {"notarized notarized", exigenceSyntaxe},
        {"(notarized", exigenceSyntaxe},
        {"notarized)", exigenceSyntaxe},
        {"()", exigenceSyntaxe},
        {"!", exigenceSyntaxe},
        {"Notarized", exigenceSyntaxe},
        {"notarized && anchor apple generic", exigenceSyntaxe},
        {"notarized; identifier \"a\"", exigenceSyntaxe},
        {"hash \"00\"", exigenceSyntaxe},
        {"info[K] exists", exigenceSyntaxe},
        {longue.c_str(), limiteDepassee},
        {profonde.c_str(), limiteDepassee},
        {tropLongue.c_str(), limiteDepassee},
    };
    // valide() must be true only after success, so a failed compile never leaves a usable
    // requirement.
    for (const auto& c : cas) {
        Exigence e;
        EXPECT_EQ(c.attendu, exigence(c.texte, e)) << c.texte;
        EXPECT_EQ(c.attendu == succes, e.valide()) << c.texte;
    }
    // A NUL inside the text is not whitespace.
    Exigence e;
    // The explicit length 10 keeps the trailing NUL; a plain C string would end before it.
    EXPECT_EQ(exigenceSyntaxe, exigence(std::string_view("notarized\0", 10), e));
}

// A subject with fixed answers, to evaluate each term alone.
struct SujetFixe : Sujet {
    // The defaults satisfy every clause of exigencePair but leave notarized false. Each case
    // changes only what it tests.
    std::optional<std::string> id = "com.quaderlin.orvane";
    bool ancree = true;
    std::set<std::string> extensions{"1.2.840.113635.100.6.1.9"};
    std::optional<std::string> ou = "QK7H4Z2M9W";
    std::optional<std::string> version = "142";
    bool notarie = false;

    std::optional<std::string> identifiant() const override { return id; }
    bool ancre() const override { return ancree; }
    // With the last argument set to 1, OBJ_obj2txt writes the dotted numeric form, which is what
    // the set holds, even for OIDs that have a known name.
    bool extensionFeuille(const ASN1_OBJECT* oid) const override {
        char t[128];
        OBJ_obj2txt(t, sizeof t, oid, 1);
        return extensions.count(t) > 0;
    }
    std::optional<std::string> uniteFeuille() const override { return ou; }
    // Only CFBundleVersion has a value, so any other key reads as absent.
    std::optional<std::string> info(std::string_view cle) const override {
        if (cle == "CFBundleVersion") return version;
        return std::nullopt;
    }
    bool notarise() const override { return notarie; }
};

struct CasEvaluation {
    const char* texte;
    // A plain function pointer; the lambdas in the table convert to it because they capture
    // nothing.
    void (*preparer)(SujetFixe&);
    bool attendu;
};

void rien(SujetFixe&) {}

TEST(ExigenceEvaluation, ChaqueTerme) {
    // Identifiers match exactly, not as prefixes. OU is case-sensitive. Absent values make a term
    // false. Versions compare by number: "1000" is at least "142", "0142" equals it, and "1.10"
    // passes "1.9".
    const CasEvaluation cas[] = {
        {"identifier \"com.quaderlin.orvane\"", rien, true},
        {"identifier \"com.quaderlin.orvane.agent\"", rien, false},
        {"identifier \"com.quaderlin\"", rien, false},
        {"identifier \"com.quaderlin.orvane\"", [](SujetFixe& s) { s.id.reset(); }, false},
        {"anchor apple generic", rien, true},
        {"anchor apple generic", [](SujetFixe& s) { s.ancree = false; }, false},
        {"certificate leaf[field.1.2.840.113635.100.6.1.9]", rien, true},
        {"certificate leaf[field.1.2.840.113635.100.6.1.9] exists", rien, true},
        {"certificate leaf[field.1.2.840.113635.100.6.1.13] exists", rien, false},
        {"certificate leaf[field.1.2.840.113635.100.6.1]", rien, false},
        {"certificate leaf[subject.OU] = \"QK7H4Z2M9W\"", rien, true},
        {"certificate leaf[subject.OU] = \"qk7h4z2m9w\"", rien, false},
        {"certificate leaf[subject.OU] = \"QK7H4Z2M9\"", rien, false},
        {"certificate leaf[subject.OU] = \"QK7H4Z2M9W\"", [](SujetFixe& s) { s.ou.reset(); }, false},
        {"info[CFBundleVersion] >= \"142\"", rien, true},
        {"info[CFBundleVersion] >= \"143\"", rien, false},
        {"info[CFBundleVersion] >= \"142\"", [](SujetFixe& s) { s.version = "1000"; }, true},
        {"info[CFBundleVersion] >= \"142\"", [](SujetFixe& s) { s.version = "99"; }, false},
        {"info[CFBundleVersion] >= \"142\"", [](SujetFixe& s) { s.version = "0142"; }, true},
        {"info[CFBundleVersion] >= \"1.9\"", [](SujetFixe& s) { s.version = "1.10"; }, true},
        {"info[CFBundleVersion] >= \"142\"", [](SujetFixe& s) { s.version.reset(); }, false},
        {"info[CFBundleShortVersionString] >= \"0\"", rien, false},
        {"notarized", rien, false},
        {"notarized", [](SujetFixe& s) { s.notarie = true; }, true},
        {"!notarized", rien, true},
        {"!!notarized", rien, false},
        // "!" binds tighter than "and", which binds tighter than "or".
        {"notarized and notarized or anchor apple generic", rien, true},
        {"notarized and (notarized or anchor apple generic)", rien, false},
        {"!notarized and anchor apple generic", rien, true},
        {"!(notarized or anchor apple generic)", rien, false},
        {"anchor apple generic or notarized and notarized", rien, true},
        {atelier::exigencePair.c_str(), rien, true},
        {atelier::exigencePair.c_str(), [](SujetFixe& s) { s.extensions = {"1.2.840.113635.100.6.1.25.1"}; }, true},
        {atelier::exigencePair.c_str(), [](SujetFixe& s) { s.extensions = {"1.2.840.113635.100.6.1.13"}; }, false},
        {atelier::exigenceEquipe.c_str(), rien, false},
        {atelier::exigenceEquipe.c_str(),
         [](SujetFixe& s) {
             s.extensions = {"1.2.840.113635.100.6.1.13"};
             s.notarie = true;
         },
         true},
    };
    // Each case gets a fresh subject. The compile is asserted first, so evaluation only ever sees
    // a valid requirement.
    for (const auto& c : cas) {
        SujetFixe sujet;
        c.preparer(sujet);
        Exigence e;
        ASSERT_EQ(succes, exigence(c.texte, e)) << c.texte;
        EXPECT_EQ(c.attendu, evaluer(e, sujet)) << c.texte;
    }
}

// "1.2" sorts before "1.2.0", and an empty text sorts before "0". Non-digit "a" sorts above "1". A
// 20-digit number, too large for 64 bits, still compares greater than "1".
TEST(ExigenceEvaluation, ComparaisonNumerique) {
    struct {
        const char* a;
        const char* b;
        int signe;
    } cas[] = {
        {"1000", "142", 1}, {"142", "142", 0},   {"99", "142", -1},     {"0142", "142", 0},
        {"1.10", "1.9", 1}, {"1.2", "1.2.0", -1}, {"1.2a", "1.2b", -1}, {"", "0", -1},
        {"a", "1", 1},      {"2b", "10a", -1},    {"142", "", 1},       {"99999999999999999999", "1", 1},
    };
    for (const auto& c : cas) {
        int r = comparerNumerique(c.a, c.b);
        // Only the sign of the result is specified, so it is reduced to -1, 0 or 1.
        EXPECT_EQ(c.signe, (r > 0) - (r < 0)) << c.a << " vs " << c.b;
        // Each pair is also checked reversed, so the order must flip its sign.
        int inverse = comparerNumerique(c.b, c.a);
        EXPECT_EQ(-c.signe, (inverse > 0) - (inverse < 0)) << c.b << " vs " << c.a;
    }
}

}  // namespace
