#pragma once
// The processes the benchmark starts (the agent, the byte relay, our
// service) and what the kernel says about them.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Processus {

// A child with its standard output and error in a log file; stopped (TERM,
// then KILL) when the object dies.
class Enfant {
public:
    Enfant() = default;
    Enfant(const std::vector<std::string>& argv, const std::string& journal);
    Enfant(Enfant&& o) noexcept;
    Enfant& operator=(Enfant&& o) noexcept;
    ~Enfant();

    pid_t pid() const { return pid_; }
    bool vivant();
    // Exit status, 128 + signal, or -1 while it still runs after the delay.
    int attendre(std::chrono::milliseconds delai);
    void arreter();

private:
    pid_t pid_ = -1;
    int statut_ = -1;
};

// Runs a program to its end; its exit status (-1 when it could not start).
int executer(const std::vector<std::string>& argv, const std::string& journal);

// True once a connection to the socket succeeds, false after the delay.
bool attendreSocket(const std::string& chemin, std::chrono::milliseconds delai);

// CPU time of a process (all its threads, living or gone), in clock ticks;
// with its reaped children's when asked.
std::uint64_t tempsCpu(pid_t pid, bool avecEnfants);
std::uint64_t ticksParSeconde();

// True while the process has live children.
bool aDesEnfants(pid_t pid);

// A "Name:  value kB" line of /proc/<pid>/status, in KiB (-1 when absent).
long statutKo(pid_t pid, const std::string& nom);

// The contents of a file, empty when it cannot be read.
std::string lireFichier(const std::string& chemin);

}  // namespace Processus
