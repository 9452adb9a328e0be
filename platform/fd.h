#pragma once
// One owner per descriptor: wrap it the moment the kernel hands it over, so
// that no early return can leak it. Borrowers take the plain int from get().
//
// Failures in platform/ are values: std::optional where absence is the only
// failure (paquet.h, plist.h), an errno int, 0 for success, where the
// system's reason matters (dossier.h, lecture.h, arbre.h), and a bool for a
// best-effort step that only says whether it got there (supprimerArbre).
// The two services below keep their own rule, each stated in its header:
// the signing layer returns a Statut (signature/statut.h), the launch
// service a value or a bool with the reason as text in an optional
// std::string* erreur (lanceur/lieu.h).

#include <unistd.h>

#include <utility>

class Fd {
public:
    Fd() noexcept = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valide() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valide(); }

    // Gives the descriptor away; the caller now owns it.
    int liberer() noexcept { return std::exchange(fd_, -1); }

    // Closes the current descriptor (never retried on EINTR: on Linux the
    // descriptor is gone whatever close() returns) and takes ownership of fd.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};
