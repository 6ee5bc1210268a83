#pragma once

// A test that needs something this machine lacks (a program, a locale, the shared test data) is
// skipped on a developer's machine, so that the rest still runs. In CI (CI=true), where
// scripts/setup installs everything, the lack fails the test: a suite must never pass there by
// not running.

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace arena::test {

inline bool missingPartsFail() {
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

} // namespace arena::test

// Ends the test unless `condition` holds: skipped, or failed in CI, with `why`.
#define ARENA_NEEDS(condition, why)                                                                   \
    do {                                                                                              \
        if (!(condition)) {                                                                           \
            const std::string arenaWhy_ = (why);                                                      \
            if (::arena::test::missingPartsFail())                                                    \
                GTEST_FAIL() << arenaWhy_ << " (required in CI)";                                     \
            GTEST_SKIP() << arenaWhy_;                                                                \
        }                                                                                             \
    } while (0)
