/*
 * Process-wide caches of verification results, keyed by SHA-256 digest: signatures, chains,
 * resource lists and Info.plist values. Each kind lives in its own Table, which is a bounded,
 * mutex-guarded list ordered from least to most recently used, with an expiry time on each entry.
 * Lookups first drop expired entries, and stores cap each entry's lifetime at dureeMax. vider
 * empties all four tables.
 */
#include "platform/signature/memoire.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/signature/constantes.h"

namespace Signature::memoire {

namespace {

template <typename Valeur>
struct Table {
    struct Entree {
        Empreinte cle;
        Valeur valeur;
        Horloge::time_point fin;
    };
    std::mutex verrou;
    std::vector<Entree> entrees;  // guarded by verrou; at most cacheMax, most recent last

    // Returns a copy of the value and rotates the entry to the end, so the front always holds the
    // least recently used entry.
    std::optional<Valeur> trouver(const Empreinte& cle) {
        std::lock_guard garde(verrou);
        const auto maintenant = Horloge::now();
        std::erase_if(entrees, [&](const Entree& e) { return e.fin <= maintenant; });
        for (auto it = entrees.begin(); it != entrees.end(); ++it)
            if (it->cle == cle) {
                Valeur v = it->valeur;
                std::rotate(it, it + 1, entrees.end());
                return v;
            }
        return std::nullopt;
    }

    void retenir(const Empreinte& cle, Valeur valeur, Horloge::time_point fin) {
        // The expiry is capped before the lock is taken; a later fin than now + dureeMax is
        // shortened.
        fin = std::min(fin, Horloge::now() + dureeMax);
        std::lock_guard garde(verrou);
        // Storing a key that is already present replaces its entry, so no key appears twice.
        std::erase_if(entrees, [&](const Entree& e) { return e.cle == cle; });
        // When full, the front entry (the least recently used) is evicted.
        if (entrees.size() >= cacheMax) entrees.erase(entrees.begin());
        entrees.push_back(Entree{cle, std::move(valeur), fin});
    }

    void vider() {
        std::lock_guard garde(verrou);
        entrees.clear();
    }
};

// Function-local statics are created on first use, and that creation is thread-safe.
Table<Verifiee>& signatures() {
    static Table<Verifiee> t;
    return t;
}

Table<bool>& chaines() {
    static Table<bool> t;
    return t;
}

Table<std::shared_ptr<const Ressources>>& listes() {
    static Table<std::shared_ptr<const Ressources>> t;
    return t;
}

Table<std::optional<std::string>>& infos() {
    static Table<std::optional<std::string>> t;
    return t;
}

}  // namespace

std::optional<Verifiee> signature(const Empreinte& cle) { return signatures().trouver(cle); }

void retenirSignature(const Empreinte& cle, const Verifiee& s) {
    // A signature's validity does not depend on the time; only the bound applies.
    signatures().retenir(cle, s, Horloge::now() + dureeMax);
}

// Only presence matters: a stored chain always holds true.
bool chaine(const Empreinte& cle) { return chaines().trouver(cle).has_value(); }

void retenirChaine(const Empreinte& cle, Horloge::time_point fin) { chaines().retenir(cle, true, fin); }

std::shared_ptr<const Ressources> ressources(const Empreinte& cle) {
    auto r = listes().trouver(cle);
    return r ? *r : nullptr;
}

void retenirRessources(const Empreinte& cle, std::shared_ptr<const Ressources> r) {
    listes().retenir(cle, std::move(r), Horloge::now() + dureeMax);
}

// An empty outer optional means nothing is cached; an empty inner optional means the key was
// cached as absent.
std::optional<std::optional<std::string>> info(const Empreinte& cle) { return infos().trouver(cle); }

void retenirInfo(const Empreinte& cle, const std::optional<std::string>& valeur) {
    infos().retenir(cle, valeur, Horloge::now() + dureeMax);
}

// The digest has a fixed length of 32 bytes, so each pair of digest and key gives a distinct text
// to hash.
Empreinte cleInfo(const Empreinte& octets, std::string_view cle) {
    std::string texte(reinterpret_cast<const char*>(octets.data()), octets.size());
    texte += cle;
    return sha256(texte);
}

void vider() {
    signatures().vider();
    chaines().vider();
    listes().vider();
    infos().vider();
}

}  // namespace Signature::memoire
