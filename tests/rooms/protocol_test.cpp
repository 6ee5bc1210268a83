/*
 * Checks how the server reads client messages: name cleaning, room code checks, join validation,
 * and clamping of input fields. It also checks that the single-pass readClientMessage gives the
 * same result as a full nlohmann::json parse followed by readInput. For the last test, viaTree
 * builds the reference result and describe() turns any message into one string, so a mismatch
 * shows every field at once.
 */
#include "rooms/protocol.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

using namespace arena::server;

// Control characters are dropped anywhere and whitespace is trimmed at both ends. A result that
// ends up empty becomes "Player", and a name cut to 20 characters is trimmed again.
TEST(ServerProtocol, NamesLoseControlsAndSpaceAndKeepTwentyCharacters) {
    const struct {
        std::string raw, expected;
    } cases[] = {
        {"Ann", "Ann"},
        {"  Ann\tBo \n", "AnnBo"},
        {"\x01\x1f\x7f", "Player"},
        {"", "Player"},
        {"   \xc2\xa0 ", "Player"}, // no-break space only
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst"},
        {"abcdefghijklmnopqrs tuv", "abcdefghijklmnopqrs"}, // cut at a space, trimmed again
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"}, // counted in
                                                                                              // characters
        {"A\xc2\x85"
         "B",
         "AB"},                                 // C1 control
        {"Zo\xff\xc0\xafy\xed\xa0\x80", "Zoy"}, // broken UTF-8 and a surrogate dropped
        {"\xf0\x9f\x98\x80 go", "\xf0\x9f\x98\x80 go"},
    };
    // The failure message prints the expected name as JSON, so bytes that would not print show up
    // escaped.
    for (const auto& c : cases)
        EXPECT_EQ(sanitizeName(c.raw), c.expected) << nlohmann::json(c.expected).dump();
}

// A code is exactly six uppercase characters and may not contain 1 or O. Lowercase only passes
// after normalizeRoomCode.
TEST(ServerProtocol, RoomCodes) {
    EXPECT_EQ(normalizeRoomCode("ab2c9z"), "AB2C9Z");
    EXPECT_TRUE(isRoomCode("AB2C9Z"));
    for (const char* bad : {"AB2C9", "AB2C9ZZ", "AB1C9Z", "ABOC9Z", "ab2c9z", ""})
        EXPECT_FALSE(isRoomCode(bad)) << bad;
}

TEST(ServerProtocol, JoinNeedsProtocolOne) {
    using nlohmann::json;
    // protocol must be the number 1, so 1.0 counts but the string "1" and the number 2 do not. op
    // must be exactly "join", in an object at the top level.
    EXPECT_TRUE(readJoin(json::parse(R"({"op":"join","protocol":1,"name":"a","room":""})")));
    EXPECT_TRUE(readJoin(json::parse(R"({"op":"join","protocol":1.0})")));
    for (const char* bad : {R"({"op":"join","protocol":2,"room":""})", R"({"op":"join","protocol":"1"})",
                            R"({"op":"join"})", R"({"op":"input","protocol":1})",
                            R"([{"op":"join","protocol":1}])", R"({"op":"JOIN","protocol":1})", "null"})
        EXPECT_FALSE(readJoin(json::parse(bad))) << bad;
    // Wrongly typed fields do not reject the join; a name that is not a string falls back to
    // Player.
    const auto join = readJoin(json::parse(R"({"op":"join","protocol":1,"name":7,"room":["X"]})"));
    ASSERT_TRUE(join);
    EXPECT_EQ(join->name, "Player");
    EXPECT_FALSE(join->room.empty()) << "a mistyped room must not create one";
}

TEST(ServerProtocol, InputIsClampedAndUntrusted) {
    using nlohmann::json;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // forward and side clamp to [-1, 1] and pitch to [-1.25, 1.25]; a yaw already in range is kept
    // as given.
    auto in = readInput(json{{"op", "input"},
                             {"forward", 3},
                             {"side", -2.5},
                             {"yaw", 0.5},
                             {"pitch", 9},
                             {"sprint", true},
                             {"fire", false}});
    EXPECT_EQ(in.forward, 1.0);
    EXPECT_EQ(in.side, -1.0);
    EXPECT_EQ(in.yaw, 0.5);
    EXPECT_EQ(in.pitch, 1.25);
    EXPECT_EQ(in.sprint, true);
    EXPECT_EQ(in.fire, false);

    in = readInput(json{
        {"forward", nan}, {"side", inf}, {"yaw", -inf}, {"pitch", "1"}, {"sprint", 1}, {"fire", nullptr}});
    // Non-finite numbers and wrong types leave the field unset rather than zero. That includes 1
    // for a flag and null.
    EXPECT_FALSE(in.forward || in.side || in.yaw || in.pitch || in.sprint || in.fire);

    in = readInput(json{{"yaw", 1e300}, {"pitch", -1e300}});
    // A huge yaw is wrapped to within about ±π rather than dropped, while a huge pitch clamps to
    // -1.25.
    ASSERT_TRUE(in.yaw);
    EXPECT_LE(std::abs(*in.yaw), 3.1416);
    EXPECT_EQ(in.pitch, -1.25);
}

namespace {

// What a parsed tree says about a message, the way the one-pass reader must read it too.
std::optional<ClientMessage> viaTree(std::string_view text) {
    // With exceptions turned off, bad text parses to a discarded value, which is not an object. So
    // malformed text gives nullopt, the same as a top level that is not an object.
    const auto tree = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!tree.is_object())
        return std::nullopt;
    ClientMessage message;
    // op is kept only when it is a string; if it is missing or of another type, it stays unset.
    if (const auto op = tree.find("op"); op != tree.end() && op->is_string())
        message.op = op->get<std::string>();
    message.input = readInput(tree);
    return message;
}

std::string describe(const std::optional<ClientMessage>& m) {
    if (!m)
        return "not an object";
    // Absent fields print as -, so an unset field and a zero stay distinguishable.
    const auto number = [](const std::optional<double>& v) { return v ? std::to_string(*v) : "-"; };
    const auto flag = [](const std::optional<bool>& v) { return v ? (*v ? "true" : "false") : "-"; };
    const InputMessage& in = m->input;
    return "op " + m->op.value_or("-") + " forward " + number(in.forward) + " side " + number(in.side) +
           " yaw " + number(in.yaw) + " pitch " + number(in.pitch) + " sprint " + flag(in.sprint) + " fire " +
           flag(in.fire);
}

} // namespace

// The cases cover repeated keys, keys inside nested objects and arrays that must be ignored, wrong
// types, integer extremes, an escape inside op, and texts the tree parser rejects: empty, cut
// short, a trailing comma, trailing garbage, NaN, an overflowing exponent and a stray byte.
TEST(ServerProtocol, OnePassReadingAgreesWithTheParsedTree) {
    const char* texts[] = {
        R"({"op":"input","forward":1,"side":-1,"yaw":-2.618,"pitch":0.125,"sprint":false,"fire":true})",
        R"({"op":"input","forward":3,"side":-2.5,"yaw":1e300,"pitch":-1e300})",
        R"({"op":"input","forward":1,"forward":"x","fire":true,"fire":null})", // the last one counts
        R"({"op":5,"op":"input","side":1})",
        R"({"op":"input","op":5})",
        R"({"op":null})",
        R"({"x":{"forward":1,"op":"join","y":[{"fire":true}]},"op":"input","sprint":true})", // nested keys
        R"({"forward":[1],"side":{"a":1},"fire":[true],"sprint":{"x":false},"op":["input"]})",
        R"({"op":"\u0069nput","yaw":18446744073709551615,"pitch":-9223372036854775808})",
        R"({"op":"input","forward":true,"sprint":1,"fire":"true","pitch":-0})",
        R"({"op":"join","protocol":1})",
        R"({"op":"chat"})",
        R"({})",
        R"([{"op":"input"}])",
        R"("input")",
        "42",
        "null",
        "",
        "{",
        R"({"op":"input",})",
        R"({"op":"input","forward":1e999})",
        R"({"op":"input","yaw":NaN})",
        R"({"op":"input"} x)",
        "{\"op\":\"in\xff\"}",
    };
    // Both sides are compared as describe() strings, and the raw text labels any case that fails.
    for (const char* text : texts)
        EXPECT_EQ(describe(readClientMessage(text)), describe(viaTree(text))) << text;
}
