/*
 * Turns a Mesure::Rapport into the plain-text benchmark report: throughput and ratios, latency,
 * CPU time, resident memory, a met/MISSED verdict for each target, then any errors. tableau
 * appends every section to one string in a fixed order and uses the local format helper for each
 * fixed-width line. Indices 0, 1 and 2 pick the direct agent, socat and relay columns of each
 * Ligne's chemins array. Targets name their scenario, and trouver looks it up, so a scenario
 * absent from the report scores 0 and reads MISSED.
 */
#include "bench/rapport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Rapport {

namespace {

using Mesure::Figures;
using Mesure::Ligne;
using Mesure::nombreChemins;

// Indices into Ligne::chemins; the column headers print the three paths in this order, and the
// per-path loops run from 0 to nombreChemins.
constexpr int direct = 0, octets = 1, relais = 2;
// VmRSS readings are in kB, so 6144 kB prints as 6.0 MB.
constexpr double koParMo = 1024.0;

// One performance target: for the named scenario, the relay's ratio against the reference path
// must reach ratioMin.
struct Cible {
    const char* scenario;
    int reference;  // the path the relay is compared with
    // Inclusive floor: a ratio exactly equal to it counts as met.
    double ratioMin;
    const char* texte;
};

constexpr Cible cibles[] = {
    {Mesure::listeUne, octets, 1.0, "list one at a time: relay >= socat"},
    {Mesure::liste64EnVol, direct, 0.95, "64 in flight: relay >= 0.95 x direct"},
    {Mesure::connexions64, octets, 1.5, "64 connections: relay >= 1.5 x socat"},
    {Mesure::signatureUne, direct, 0.97, "sign: relay >= 0.97 x direct"},
    {Mesure::tourniquet, octets, 2.0, "churn with verification: relay >= 2 x socat"},
    {Mesure::inondation, octets, 0.5, "full-duplex flood: relay >= 0.5 x socat"},
};

// Ceilings in MB, compared with kB divided by koParMo; the printed labels repeat these numbers, so
// changing a ceiling means changing its label too.
constexpr double rssInactifMaxMo = 6;
constexpr double rss64MaxMo = 12;
constexpr double rssSourdMaxMo = 1;

// A C variadic function, so that the compiler checks each format against
// its arguments.
__attribute__((format(printf, 1, 2))) std::string format(const char* f, ...) {
    // vsnprintf writes at most 255 characters plus a terminator, so longer output is cut short;
    // text of unbounded length is appended directly instead.
    char tampon[256];
    std::va_list args;
    va_start(args, f);
    std::vsnprintf(tampon, sizeof tampon, f, args);
    va_end(args);
    return tampon;
}

// Linear search by exact name that returns the first match, or null when the scenario was not
// measured.
const Ligne* trouver(const Mesure::Rapport& r, const char* scenario) {
    for (const auto& l : r.lignes)
        if (std::strcmp(l.scenario.c_str(), scenario) == 0) return &l;
    return nullptr;
}

// Any reference other than direct selects the relay/socat ratio.
double ratio(const Ligne& l, int reference) { return reference == direct ? l.ratioDirect : l.ratioOctets; }

// A negative count marks a reading that was not taken and prints as "?"; otherwise 1536 kB prints
// as 1.5 MB.
std::string mo(long ko) { return ko < 0 ? std::string("?") : format("%.1f MB", double(ko) / koParMo); }

}  // namespace

std::string tableau(const Mesure::Rapport& r) {
    std::string t;
    t += format("Relay benchmark: OpenSSH ssh-agent reached directly, through socat, through the relay\n");
    t += format("%.1f s per scenario and path in %d rounds; load average before: %s, after: %s\n\n",
                r.secondesParScenario, r.tours, r.chargeAvant.c_str(), r.chargeApres.c_str());

    t += "Operations per second, median of the rounds; ratios relay / ssh-agent direct and relay / socat,\n"
         "the median of each round's own ratio\n";
    t += format("%-40s %10s %10s %10s %9s %9s\n", "scenario", "ssh-agent", "socat", "relay", "/direct", "/socat");
    for (const auto& l : r.lignes)
        t += format("%-40s %10.0f %10.0f %10.0f %9.2f %9.2f\n", l.scenario.c_str(),
                    l.chemins[direct].operationsParSeconde, l.chemins[octets].operationsParSeconde,
                    l.chemins[relais].operationsParSeconde, ratio(l, direct), ratio(l, octets));

    t += "\nLatency p50 / p99, microseconds\n";
    t += format("%-40s %17s %17s %17s\n", "scenario", "ssh-agent", "socat", "relay");
    for (const auto& l : r.lignes) {
        t += format("%-40s", l.scenario.c_str());
        for (int c = 0; c < nombreChemins; ++c)
            t += format(" %17s", format("%.0f / %.0f", l.chemins[c].p50Us, l.chemins[c].p99Us).c_str());
        t += "\n";
    }

    t += "\nCPU time per 10,000 operations, ms: relay process / all processes (client, relay, agent)\n";
    t += format("%-40s %17s %17s %17s\n", "scenario", "ssh-agent", "socat", "relay");
    for (const auto& l : r.lignes) {
        t += format("%-40s", l.scenario.c_str());
        for (int c = 0; c < nombreChemins; ++c) {
            const Figures& f = l.chemins[c];
            // A negative relay CPU time prints as a dash, for example "- / 412"; the all-process
            // total is always printed.
            std::string relaisMs = f.cpuRelaisMs < 0 ? std::string("-") : format("%.0f", f.cpuRelaisMs);
            t += format(" %17s", (relaisMs + format(" / %.0f", f.cpuTotalMs)).c_str());
        }
        t += "\n";
    }

    t += "\nService resident memory (VmRSS)\n";
    t += format("  idle at start %s, 64 relaying connections %s, 256 relaying connections %s, idle after the load %s\n",
                mo(r.memoire.inactifKo).c_str(), mo(r.memoire.connexions64Ko).c_str(),
                mo(r.memoire.connexions256Ko).c_str(), mo(r.memoire.apresChargeKo).c_str());

    t += format("  one client sending requests and never reading: %s before, %s once stalled, %s 2 s later\n",
                mo(r.memoire.avantSourdKo).c_str(), mo(r.memoire.sourdKo).c_str(),
                mo(r.memoire.sourdPlusTardKo).c_str());

    std::string interdites;
    // Each name carries a leading space, so the string stays empty only when no such library was
    // found, and " none" is printed instead.
    for (const auto& b : r.memoire.interdites) interdites += " " + b;
    // Appended, not formatted: the list may be longer than format's buffer.
    t += format("  shared libraries mapped: %d; of the window toolkit or libcurl:", r.memoire.bibliotheques);
    t += (interdites.empty() ? std::string(" none") : interdites) + "\n";

    t += "\nTargets\n";
    for (const auto& c : cibles) {
        const Ligne* l = trouver(r, c.scenario);
        // A missing scenario scores 0, which fails every target because each ratioMin is positive.
        double v = l ? ratio(*l, c.reference) : 0;
        t += format("  %-48s %6.2f  %s\n", c.texte, v, v >= c.ratioMin ? "met" : "MISSED");
    }
    // A missing reading (negative kB) is always MISSED; otherwise the comparison is inclusive, so
    // 12288 kB meets the 12 MB ceiling.
    auto memoire = [&](const char* texte, long ko, double maxMo) {
        bool ok = ko >= 0 && double(ko) / koParMo <= maxMo;
        t += format("  %-48s %6s  %s\n", texte, mo(ko).c_str(), ok ? "met" : "MISSED");
    };
    memoire("service RSS idle <= 6 MB", r.memoire.inactifKo, rssInactifMaxMo);
    memoire("service RSS with 64 relaying connections <= 12 MB", r.memoire.connexions64Ko, rss64MaxMo);
    {
        // Bounded: what one relay may hold, its output bound and one read's
        // frames each way, is far below this.
        const long croissance = r.memoire.avantSourdKo < 0 || r.memoire.sourdKo < 0
                                    ? -1
                                    : std::max(0L, std::max(r.memoire.sourdKo, r.memoire.sourdPlusTardKo) -
                                                       r.memoire.avantSourdKo);
        // Growth is the larger of the stalled and two-seconds-later readings minus the baseline,
        // clamped at 0. For example, 5000, 5600 and 5400 kB give 600 kB, which meets the 1 MB
        // limit. A missing baseline or stalled reading makes it -1, which reads MISSED.
        memoire("service RSS growth, a client that never reads <= 1 MB", croissance, rssSourdMaxMo);
    }

    // Set at the first path with errors so the heading is written once, and not at all when every
    // count is zero.
    bool erreurs = false;
    for (const auto& l : r.lignes)
        for (int c = 0; c < nombreChemins; ++c)
            if (l.chemins[c].erreurs) {
                if (!erreurs) t += "\nErrors\n";
                erreurs = true;
                t += format("  %s via %s: %llu, first: %s\n", l.scenario.c_str(), Mesure::nomsChemins[c],
                            (unsigned long long)l.chemins[c].erreurs, l.chemins[c].premiereErreur.c_str());
            }
    return t;
}

}  // namespace Rapport
