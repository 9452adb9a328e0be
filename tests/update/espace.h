#pragma once
// A private world for the tests of one process: its own mount, network and
// process namespaces, a fresh tmpfs as TMPDIR, the site host resolved to loopback
// and a test certificate authority added to the system's trust store, both
// by bind mounts that only this process sees. The shipped download code runs
// unchanged against a real HTTPS server on 127.0.0.1:443, and nothing it
// mounts, writes or starts outlives the process.

#include <optional>
#include <string>

namespace Espace {

// Enters the world; called once by main, before any thread exists. Nothing,
// or why it could not (the tests then skip themselves).
std::optional<std::string> entrer();

// Why the world is missing, or nothing when the tests can run.
const std::optional<std::string>& absence();

// The private tmpfs; TMPDIR is its "tmp" folder.
const std::string& racine();
const std::string& temporaire();

// A new empty folder under the private tmpfs, for one test.
std::string nouveauDossier(const std::string& nom);

// Detaches every mount under the private tmpfs and empties TMPDIR, so that
// what one failed test left behind cannot fail the next one as well.
void nettoyer();

}  // namespace Espace

// In every test of a binary that needs the world.
#define ESPACE_REQUIS()                                                   \
    do {                                                                  \
        if (Espace::absence()) GTEST_SKIP() << *Espace::absence();        \
    } while (0)
