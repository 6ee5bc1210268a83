/*
 * Checks that numberText writes doubles exactly as printf's %.17g does in the C locale, over
 * chosen edge values and many random ones, and that build and readLayoutText give the same results
 * when the global locale uses a comma as its decimal point.
 */
#include "tests/missing_part.h"
#include "generator/layout.h"
#include "generator/layout_document.h"
#include "generator/number_text.h"

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <locale>
#include <random>

namespace {

std::string printed(double value) {
    char buffer[64];
    // Reference formatting; 64 bytes is ample for 17 significant digits with sign and exponent.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

TEST(NumberText, MatchesPrintfInTheCLocale) {
    // The reference only holds in the C locale, so the test stops if another numeric locale is
    // active.
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_EQ(arena::numberText(40), "40");
    EXPECT_EQ(arena::numberText(0.82), "0.81999999999999995");
    EXPECT_EQ(arena::numberText(1e-05), "1.0000000000000001e-05");
    EXPECT_EQ(arena::numberText(-0.0), "-0");

    // Zeros of both signs, both sides of the change to exponent form between 1e16 and 1e17,
    // subnormals, the extremes and values that need every digit.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1e-05,
                                  1e-4,
                                  1e16,
                                  1e17,
                                  123456789012345678.0,
                                  0.1,
                                  1.24,
                                  2.8,
                                  -1.1,
                                  3.5,
                                  7.1,
                                  32.9,
                                  5e-324,
                                  2.2250738585072014e-308,
                                  std::numeric_limits<double>::max(),
                                  1e100,
                                  -1e-100,
                                  9007199254740993.0,
                                  0.5,
                                  1.0 / 3.0};
    std::mt19937_64 random(12345);
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns reach every exponent; infinities and NaNs are left out.
        const double bits = std::bit_cast<double>(random());
        if (std::isfinite(bits)) {
            values.push_back(bits);
        }
        // Also random 53-bit integers scaled down by up to 79 powers of two, and three-decimal
        // values below 100.
        values.push_back(std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 80)));
        values.push_back(static_cast<double>(random() % 100000) / 1000.0);
    }
    for (double value : values) {
        // On failure the raw bits are printed so the value can be rebuilt exactly.
        ASSERT_EQ(arena::numberText(value), printed(value)) << std::bit_cast<std::uint64_t>(value);
    }
}

// The document must not change with the user's locale, nor must reading it.
TEST(NumberText, DocumentIsTheSameUnderACommaDecimalLocale) {
    const arena::Params p{1234, 57.5, 43.25, 0.82, 0.35};
    const std::string expected = arena::build(p);
    // Needs the de_DE.UTF-8 locale installed.
    ARENA_NEEDS(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr, "de_DE.UTF-8 is not installed");
    // Both the C and the C++ global locales change, and both are restored before any expectation
    // runs, so a failed check cannot leave them changed.
    const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
    const std::string local = arena::build(p);
    // Confirms the C library really used a comma while the document was built and read.
    const std::string localized = std::localeconv()->decimal_point;
    const auto read = arena::readLayoutText(local);
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");

    EXPECT_EQ(localized, ",");
    EXPECT_EQ(local, expected);
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.document["parameters"]["density"].get<double>(), 0.82);
}

} // namespace
