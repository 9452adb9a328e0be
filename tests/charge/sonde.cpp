/*
 * Samples a process through /proc: etatDe counts its descriptors and sorts its threads by their
 * comm name, attendreEtat polls etatDe until a wanted state or a deadline, and memoireKo reads one
 * field of the status file.
 */
#include "tests/charge/sonde.h"

#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace essai {

std::string decrire(const Etat& e) {
    return std::to_string(e.descripteurs) + " descriptors, " + std::to_string(e.fils) + " threads (" +
           std::to_string(e.filsConnexion) + " connection threads), " + std::to_string(e.filsEnReserve) +
           " waiting for a connection";
}

Etat etatDe(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    // Starts from zero, replacing the -1 defaults, so the counts can be incremented.
    Etat e{0, 0, 0, 0};
    std::error_code ec;
    for (auto it = fs::directory_iterator(proc + "/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++e.descripteurs;
    for (auto it = fs::directory_iterator(proc + "/task", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::ifstream f(it->path() / "comm");
        std::string nom;
        std::getline(f, nom);
        // Reserve threads are counted apart and left out of fils. Connection threads are counted
        // both in fils and in filsConnexion.
        if (nom == "orvane-repos") {
            ++e.filsEnReserve;
            continue;
        }
        ++e.fils;
        e.filsConnexion += nom == "orvane-cnx";
    }
    // Any directory error, such as the process having exited, gives the all -1 default, which
    // operator== never matches to a real sample.
    if (ec) return Etat{};
    return e;
}

Etat attendreEtat(pid_t pid, const Etat& attendu, std::chrono::milliseconds delai) {
    auto fin = std::chrono::steady_clock::now() + delai;
    for (;;) {
        Etat e = etatDe(pid);
        // Checks the state before the deadline, so the last sample is returned even on time-out.
        // Samples are 20 ms apart.
        if (e == attendu || std::chrono::steady_clock::now() >= fin) return e;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

long memoireKo(pid_t pid, const std::string& nom) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string ligne;
    while (std::getline(f, ligne))
        if (ligne.starts_with(nom + ":")) return std::stol(ligne.substr(nom.size() + 1));
    return -1;
}

}  // namespace essai
