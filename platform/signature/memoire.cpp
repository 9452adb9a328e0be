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
        fin = std::min(fin, Horloge::now() + dureeMax);
        std::lock_guard garde(verrou);
        std::erase_if(entrees, [&](const Entree& e) { return e.cle == cle; });
        if (entrees.size() >= cacheMax) entrees.erase(entrees.begin());
        entrees.push_back(Entree{cle, std::move(valeur), fin});
    }

    void vider() {
        std::lock_guard garde(verrou);
        entrees.clear();
    }
};

Table<Verifiee>& signatures() {
    static Table<Verifiee> t;
    return t;
}

Table<bool>& chaines() {
    static Table<bool> t;
    return t;
}

}  // namespace

std::optional<Verifiee> signature(const Empreinte& cle) { return signatures().trouver(cle); }

void retenirSignature(const Empreinte& cle, const Verifiee& s) {
    // A signature's validity does not depend on the time; only the bound applies.
    signatures().retenir(cle, s, Horloge::now() + dureeMax);
}

bool chaine(const Empreinte& cle) { return chaines().trouver(cle).has_value(); }

void retenirChaine(const Empreinte& cle, Horloge::time_point fin) { chaines().retenir(cle, true, fin); }

void vider() {
    signatures().vider();
    chaines().vider();
}

}  // namespace Signature::memoire
