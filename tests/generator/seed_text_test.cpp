/*
 * Checks parseSeedText, which accepts only ASCII decimal digits for a value from 0 to 4294967295,
 * with surrounding whitespace trimmed, including Unicode spaces such as the no-break and
 * ideographic ones.
 */
#include "generator/seed_text.h"

#include <gtest/gtest.h>

namespace {

TEST(SeedText, AcceptsTrimmedDecimalDigitsBelowTwoToThe32) {
    const std::pair<const char*, std::uint32_t> accepted[] = {
        {"42", 42},
        {"  42 ", 42},
        {"42\n", 42},
        {"\t42\r\n", 42},
        {"\u00a042\u3000", 42},
        {"0", 0},
        {"4294967295", 4294967295u},
        {"0000000007", 7},
        {"20260910", 20260910},
    };
    for (const auto& [text, seed] : accepted) {
        EXPECT_EQ(arena::parseSeedText(text), seed) << text;
    }
    // Signs, exponents, hex, decimals, inner spaces, non-ASCII digits, values of 2^32 or more, and
    // eleven digits even for a small value such as 00000000001 are refused, while ten-digit
    // 0000000007 passes.
    const char* rejected[] = {"",
                              "   ",
                              "4 2",
                              "-1",
                              "+5",
                              "1e3",
                              "0x10",
                              "4294967296",
                              "00000000001",
                              "99999999999",
                              "12345678901234567890",
                              "42.0",
                              "\u0664\u0662",
                              "4\u00a02"};
    for (const char* text : rejected) {
        EXPECT_FALSE(arena::parseSeedText(text).has_value()) << text;
    }
}

} // namespace
