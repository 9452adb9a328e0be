// The tests of this binary run inside a private world of their own; see espace.h.

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "tests/update/espace.h"
#include "update/mise_a_jour.h"

// A test that needs a run in a fresh process of its own (one that it can
// kill, with no state inherited from the tests before it) defines this, and
// starts this binary again with "--enfant" first: the child stays in the
// world of its parent.
int executerEnfant(int argc, char** argv) __attribute__((weak));

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--enfant" && executerEnfant) return executerEnfant(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    if (auto raison = Espace::entrer()) std::fprintf(stderr, "update system tests will skip: %s\n", raison->c_str());
    const int resultat = RUN_ALL_TESTS();
    // Wound up as the window winds it up at its exit: a download thread that
    // has ended is joined, not left to the exit.
    MiseAJour::arreter();
    return resultat;
}
