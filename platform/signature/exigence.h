#pragma once
// The requirement language, exactly these forms and nothing else:
//   identifier "TEXT"
//   anchor apple generic
//   certificate leaf[field.OID]            certificate leaf[field.OID] exists
//   certificate leaf[subject.OU] = "TEXT"
//   info[KEY] >= "TEXT"                    (numeric-aware: "1000" >= "142")
//   notarized
//   A and B    A or B    ! A    ( A )      ("!" binds tightest, then "and", then "or")
// Strings are double-quoted, with \" and \\ as the only escapes.

#include <openssl/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/signature/signature.h"

namespace Signature {

// What a requirement is evaluated against. Implementations compute costly
// answers (the notarization ticket, Info.plist) only when asked.
class Sujet {
public:
    virtual ~Sujet() = default;
    virtual std::optional<std::string> identifiant() const = 0;
    virtual bool ancre() const = 0;  // the chain leads to the root of this build
    virtual bool extensionFeuille(const ASN1_OBJECT* oid) const = 0;
    virtual std::optional<std::string> uniteFeuille() const = 0;  // leaf subject OU
    virtual std::optional<std::string> info(std::string_view cle) const = 0;  // from the sealed Info.plist
    virtual bool notarise() const = 0;
};

// Compiles; exigenceSyntaxe or limiteDepassee on anything outside the language.
int compiler(std::string_view texte, Exigence& resultat);

bool evaluer(const Exigence& exigence, const Sujet& sujet);

// Compares runs of digits by value and everything else byte by byte: <0, 0, >0.
int comparerNumerique(std::string_view a, std::string_view b);

}  // namespace Signature
