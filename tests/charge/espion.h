#pragma once
// strace attached to every thread of a process, reporting only SIGPIPE. A
// tracer is told even of signals the process ignores, so a write to a closed
// peer made without MSG_NOSIGNAL shows here although the service ignores the
// signal and survives it.

#include <sys/types.h>

#include <string>

#include "tests/support/bac.h"

namespace essai {

class Espion {
public:
    // Returns once strace has attached (check attache()).
    Espion(pid_t pid, const std::string& dossier);
    ~Espion();
    Espion(const Espion&) = delete;
    Espion& operator=(const Espion&) = delete;

    bool attache() const { return attache_; }
    // Detaches, then gives every SIGPIPE line that strace printed.
    std::string sigpipes();

private:
    void detacher();

    Processus strace_;
    bool attache_ = false;
    std::string sortie_, erreurs_;
};

}  // namespace essai
