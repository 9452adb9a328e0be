// The tests of this binary run inside a private world of their own; see espace.h.

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/update/espace.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (auto raison = Espace::entrer()) std::fprintf(stderr, "update system tests will skip: %s\n", raison->c_str());
    return RUN_ALL_TESTS();
}
