#pragma once
// The registrations of one user: which bundle's job definition is a login
// item, and whether the user switched it off. Stored as a property list that
// is replaced atomically; writers take an exclusive lock around their
// read-modify-write cycle, readers need none.

#include <optional>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "platform/lanceur/lieu.h"

namespace Lanceur {

inline constexpr size_t inscriptionsMax = 256;
inline constexpr size_t fichierInscriptionsMax = 1 << 20;

struct Inscription {
    std::string etiquette;  // the definition's Label: one registration per label
    std::string paquet;     // absolute bundle path, links resolved
    std::string plist;      // file name in the bundle's definitions folder
    bool active = true;     // false: switched off by the user

    bool operator==(const Inscription&) const = default;
};

// The registrations; an absent file is none. Nothing, with the reason, when
// the file cannot be read or is damaged: it is then never overwritten blindly.
std::optional<std::vector<Inscription>> lireInscriptions(const Lieu& lieu, std::string* erreur);

bool ecrireInscriptions(const Lieu& lieu, const std::vector<Inscription>& inscriptions, std::string* erreur);

// Takes the writers' lock (blocking); an invalid Fd, with the reason, on failure.
// The lock lasts as long as the returned descriptor.
Fd verrouillerInscriptions(const Lieu& lieu, std::string* erreur);

}  // namespace Lanceur
