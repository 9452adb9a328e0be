#pragma once
// What the kernel says about the running service: its descriptors, threads
// and memory, read from /proc.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace essai {

struct Etat {
    int descripteurs = -1;
    int fils = -1;             // every thread of the process but those waiting for a connection
    int filsConnexion = -1;    // the connection threads ("orvane-cnx")
    // Threads done with a connection that wait for the next ("orvane-repos"):
    // a bounded reserve that empties by itself, not part of the comparison.
    int filsEnReserve = -1;
    bool operator==(const Etat& o) const {
        return descripteurs == o.descripteurs && fils == o.fils && filsConnexion == o.filsConnexion;
    }
};

std::string decrire(const Etat& e);

Etat etatDe(pid_t pid);

// Waits until the service is back to `attendu` (connections end on their
// own threads, a little after their peers leave); its state at the end.
Etat attendreEtat(pid_t pid, const Etat& attendu, std::chrono::milliseconds delai = std::chrono::seconds(30));

// A "Name:  value kB" line of /proc/<pid>/status, in KiB; -1 when absent.
long memoireKo(pid_t pid, const std::string& nom);

}  // namespace essai
