/*
 * Counts the connections being served at once, under one mutex. prendre takes a slot below
 * connexionsMax, and at the cap it refuses and logs only the first refusal.
 */
#include "relay/compteur.h"

#include <cstdint>
#include <mutex>

#include "app/commun.h"

namespace Compteur {

namespace {
std::mutex verrou;
// Both guarded by verrou.
std::int64_t actives = 0;
bool saturePrevenu = false;
}  // namespace

bool prendre() {
    std::lock_guard garde(verrou);
    if (actives < Commun::connexionsMax) {
        ++actives;
        return true;
    }
    if (!saturePrevenu) {
        saturePrevenu = true;
        Commun::journal().ecrire(Commun::Niveau::defaut, "plafond de %ld connexions atteint : ERR BUSY",
                                 {static_cast<long>(Commun::connexionsMax)});
    }
    return false;
}

void rendre() {
    std::lock_guard garde(verrou);
    --actives;
    // With a cap of 100, logging is re-armed only once fewer than 50 connections remain.
    if (actives < Commun::connexionsMax / 2) saturePrevenu = false;
}

}  // namespace Compteur
