/*
 * Checks the lenient number readers behind layout JSON. leadingNumber and leadingInteger read the
 * longest numeric prefix of a text, and layoutInteger, layoutNumber and layoutSeed convert a JSON
 * value of any kind, falling back to 0 where no number can be read. The keyed overloads look up a
 * member first and read an absent member, or a non-object, as 0.
 */
#include "generator/json_read.h"

#include <gtest/gtest.h>
#include <limits>

using nlohmann::json;

namespace {

constexpr long long kMax = std::numeric_limits<long long>::max();
constexpr long long kMin = std::numeric_limits<long long>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(JsonRead, LeadingNumberOfText) {
    // Leading whitespace and one sign are skipped. Hex, inf and nan read as 0, an incomplete
    // exponent such as 1e+ is dropped and leaves 1, overflow gives a signed infinity and underflow
    // gives 0. A comma stops the number, so 12,5 reads as 12.
    const std::pair<const char*, double> cases[] = {
        {"2.5", 2.5},      {"  7", 7},
        {"\n-3e2x", -300}, {"+4", 4},
        {".5", 0.5},       {"5.", 5},
        {"1e", 1},         {"1e+", 1},
        {"abc", 0},        {"", 0},
        {".", 0},          {"-", 0},
        {"0x10", 0},       {"inf", 0},
        {"nan", 0},        {"1e999", kInf},
        {"-1e999", -kInf}, {"1e-999", 0},
        {"0.000e999", 0},  {"12,5", 12},
        {"0.82", 0.82},    {"7.1000000000000014", 7.1000000000000014},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(arena::leadingNumber(text), expected) << text;
    }
}

TEST(JsonRead, LeadingIntegerOfText) {
    // Reading stops at the first non-digit, so 2.9 gives 2, and digit runs out of range clamp to
    // the long long limits.
    const std::pair<const char*, long long> cases[] = {
        {"2abc", 2},
        {" -12", -12},
        {"+7", 7},
        {"x1", 0},
        {"", 0},
        {"2.9", 2},
        {"9223372036854775807", kMax},
        {"99999999999999999999", kMax},
        {"-9223372036854775808", kMin},
        {"-99999999999999999999", kMin},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(arena::leadingInteger(text), expected) << text;
    }
}

TEST(JsonRead, ValuesOfEveryKind) {
    // Doubles truncate toward zero and clamp at the limits, an unsigned value above the long long
    // maximum clamps too, and strings go through the text readers.
    EXPECT_EQ(arena::layoutInteger(json(2.9)), 2);
    EXPECT_EQ(arena::layoutInteger(json(-2.9)), -2);
    EXPECT_EQ(arena::layoutInteger(json(1e300)), kMax);
    EXPECT_EQ(arena::layoutInteger(json(-1e300)), kMin);
    EXPECT_EQ(arena::layoutInteger(json(18446744073709551615u)), kMax);
    EXPECT_EQ(arena::layoutInteger(json("2")), 2);
    // Null, booleans, arrays and objects read as 0 in both readers.
    for (const json& other : {json(), json(true), json::array({2}), json::object({{"a", 2}})}) {
        EXPECT_EQ(arena::layoutInteger(other), 0) << other;
        EXPECT_EQ(arena::layoutNumber(other), 0) << other;
    }
    EXPECT_EQ(arena::layoutNumber(json(40)), 40);
    EXPECT_EQ(arena::layoutNumber(json(4294967295u)), 4294967295.0);
    EXPECT_EQ(arena::layoutNumber(json("0.35")), 0.35);
    // The largest 32-bit seed passes unchanged, and 4294967296 reads as 0.
    EXPECT_EQ(arena::layoutSeed(json(4294967295u)), 4294967295u);
    EXPECT_EQ(arena::layoutSeed(json(4294967296u)), 0u);

    const json object = {{"width", "41"}, {"n", 3}};
    EXPECT_EQ(arena::layoutNumber(object, "width"), 41);
    EXPECT_EQ(arena::layoutNumber(object, "depth"), 0);
    EXPECT_EQ(arena::layoutInteger(object, "n"), 3);
    // Member lookup on an array finds nothing, and the keyed reader on a plain number gives 0.
    EXPECT_EQ(arena::layoutMember(json::array(), "n"), nullptr);
    EXPECT_EQ(arena::layoutInteger(json(5), "n"), 0);
}

} // namespace
