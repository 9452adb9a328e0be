// Validation of a signed 20 MB executable: the running-code check the relay
// makes on every CONNECT, the first time (hashing every byte) and repeated
// (the validated executable remembered by its identity), and the full static
// validation the updater makes of a bundle.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/jeton.h"
#include "platform/signature/signature.h"
#include "platform/signature/signeur.h"

// Passed to posix_spawn so the signed program inherits this process's environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace Signature;

namespace {

// 20 << 20 is 20,971,520 bytes, so each first-time check has that many bytes to hash.
constexpr std::size_t tailleExecutable = 20u << 20;
// Compiled into Banc::exigence. The Info.plist written below declares version 142, so the version
// clause holds.
constexpr const char* exigencePair =
    "identifier \"com.quaderlin.orvane\" and anchor apple generic and (certificate "
    "leaf[field.1.2.840.113635.100.6.1.9] or certificate leaf[field.1.2.840.113635.100.6.1.25.1]) and "
    "info[CFBundleVersion] >= \"142\"";

// A bundle whose main executable is /bin/sleep padded to 20 MB (ELF ignores
// the bytes after its segments), signed for the App Store, and that program running.
struct Banc {
    std::string dossier;
    std::string paquet;
    pid_t pid = -1;
    // Filled in only after the program is spawned, then handed to codeInvite for every
    // running-code check.
    Jeton jeton;
    Exigence exigence;
    // True only when every constructor step succeeded; any early return leaves it false, and each
    // benchmark then skips.
    bool pret = false;

    Banc() {
        // mkdtemp rewrites the X's in place, so the template must be a writable array, not a
        // string literal.
        char modele[] = ORVANE_BANC_TMP "/banc-XXXXXX";
        fs::create_directories(ORVANE_BANC_TMP);
        if (!::mkdtemp(modele)) return;
        dossier = modele;
        paquet = dossier + "/Orvane.app";
        fs::create_directories(paquet + "/Contents/MacOS");
        std::ofstream(paquet + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleExecutable</key><string>Orvane</string>"
               "<key>CFBundleVersion</key><string>142</string></dict></plist>\n";
        std::string exe = paquet + "/Contents/MacOS/Orvane";
        fs::copy_file("/bin/sleep", exe);
        // Growing the file pads it with zero bytes after the copied program's own content.
        fs::resize_file(exe, tailleExecutable);
        ::chmod(exe.c_str(), 0755);

        Identite id;
        std::string erreur, chaine = ORVANE_PKI "/intermediaire.pem";
        if (chargerIdentite(ORVANE_PKI "/appstore.pem", ORVANE_PKI "/appstore.key", &chaine, id, erreur) != succes ||
            signerPaquet(paquet, id, "com.quaderlin.orvane", erreur) != succes ||
            Signature::exigence(exigencePair, exigence) != succes)
            return;

        // posix_spawn takes non-const argument strings, hence the writable arrays. The 600-second
        // sleep keeps the process alive through the benchmarks.
        char duree[] = "600";
        char* argv[] = {exe.data(), duree, nullptr};
        if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) return;
        jeton.pid = pid;
        jeton.uid = ::getuid();
        jeton.gid = ::getgid();
        // If pidfd_open fails, the -1 leaves the descriptor invalid, so pret stays false.
        jeton.pidfd.reset(int(::syscall(SYS_pidfd_open, pid, 0)));
        pret = jeton.pidfd.valide();
    }
    // Kills and reaps the program before removing the directory that holds its executable.
    ~Banc() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        if (!dossier.empty()) fs::remove_all(dossier, ec);
    }
};

// A function-local static: the bundle is built, signed and started once, on first use, shared by
// all three benchmarks and torn down at exit.
Banc& banc() {
    static Banc b;
    return b;
}

void verifierUneFois(benchmark::State& etat, Banc& b) {
    CodeInvite invite;
    if (codeInvite(b.jeton, invite) != succes || verifier(invite, b.exigence) != succes)
        etat.SkipWithError("the running code did not validate");
}

void BM_CodeEnCours_PremiereFois(benchmark::State& etat) {
    Banc& b = banc();
    if (!b.pret) return etat.SkipWithError("no signed bundle to run");
    for (auto _ : etat) {
        // Called before every check so that each iteration times the first-time path rather than a
        // remembered result.
        viderCache();
        verifierUneFois(etat, b);
    }
}
BENCHMARK(BM_CodeEnCours_PremiereFois)->Unit(benchmark::kMillisecond);

void BM_CodeEnCours_Repete(benchmark::State& etat) {
    Banc& b = banc();
    if (!b.pret) return etat.SkipWithError("no signed bundle to run");
    verifierUneFois(etat, b);  // remembered from here on
    for (auto _ : etat) verifierUneFois(etat, b);
}
BENCHMARK(BM_CodeEnCours_Repete)->Unit(benchmark::kMicrosecond);

void BM_PaquetStatique_Drapeaux25(benchmark::State& etat) {
    Banc& b = banc();
    if (!b.pret) return etat.SkipWithError("no signed bundle");
    CodeStatique code;
    // The static code object is created once, outside the loop, so only the validation itself is
    // timed.
    if (codeStatique(b.paquet, code) != succes) return etat.SkipWithError("no static code");
    for (auto _ : etat)
        if (verifierStatique(code, 25, b.exigence) != succes) etat.SkipWithError("the bundle did not validate");
}
BENCHMARK(BM_PaquetStatique_Drapeaux25)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
