/*
 * Tests buildWorld, which turns a layout document into the world's obstacle boxes, and
 * Game::restart, which places the player and the bots. Documents are assembled from small helpers,
 * and the tests check boxes by index: prop boxes come first, in prop order and then part order,
 * followed by the four walls. The hostile cases check that bad input is read leniently instead of
 * throwing, and that the number of prop boxes has a bound.
 */
#include "game/arena_setup.h"
#include "game/game.h"

#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using arena::play::buildWorld;
using arena::play::Game;
using arena::play::Obstacle;
using nlohmann::json;

namespace {

// Only width and depth vary; density and wear stay zero.
json document(json assets, json props, double width = 30, double depth = 20) {
    return {{"schema_version", 2},
            {"parameters", {{"width", width}, {"depth", depth}, {"density", 0}, {"wear", 0}}},
            {"assets", std::move(assets)},
            {"props", std::move(props)}};
}

json part(json position, json size) {
    return {{"shape", "box"},
            {"material", "steel"},
            {"position", std::move(position)},
            {"size", std::move(size)}};
}

// Every prop has id 0 and a zero third coordinate. Rotation is in degrees, as the 90 and 45 below
// show.
json prop(const char* type, double x, double y, double rotation) {
    return {{"id", 0}, {"type", type}, {"position", {x, y, 0}}, {"rotation", rotation}};
}

// The default tolerance absorbs rounding from rotation; the wall checks pass 0 to demand exact
// values.
void expectBox(const Obstacle& box, const Obstacle& expected, double tolerance = 1e-12) {
    EXPECT_NEAR(box.min.x, expected.min.x, tolerance);
    EXPECT_NEAR(box.min.y, expected.min.y, tolerance);
    EXPECT_NEAR(box.min.z, expected.min.z, tolerance);
    EXPECT_NEAR(box.max.x, expected.max.x, tolerance);
    EXPECT_NEAR(box.max.y, expected.max.y, tolerance);
    EXPECT_NEAR(box.max.z, expected.max.z, tolerance);
}

// Walls come after the prop boxes and are 8 high and 0.68 thick, reaching 0.2 outside the floor
// and 0.48 inside it. The two walls at the x ends also reach 0.2 past both z ends.
void expectWalls(const Game& game, std::size_t first, double w, double d) {
    ASSERT_EQ(game.world.boxes().size(), first + 4);
    expectBox(game.world.boxes()[first], {{-0.2, 0, -0.2}, {0.48, 8, d + 0.2}}, 0);
    expectBox(game.world.boxes()[first + 1], {{w - 0.48, 0, -0.2}, {w + 0.2, 8, d + 0.2}}, 0);
    expectBox(game.world.boxes()[first + 2], {{0, 0, -0.2}, {w, 8, 0.48}}, 0);
    expectBox(game.world.boxes()[first + 3], {{0, 0, d - 0.48}, {w, 8, d + 0.2}}, 0);
}

TEST(ArenaSetup, WithoutPropsOnlyTheWallsAndRestartStillPlacesEveryone) {
    Game game;
    game.world = buildWorld(document(json::array(), json::array(), 40, 25));
    EXPECT_EQ(game.world.width(), 40);
    EXPECT_EQ(game.world.depth(), 25);
    expectWalls(game, 0, 40, 25);

    game.restart();
    // The player starts at mid-width, 1.8 in from the far z edge: 25 - 1.8 = 23.2.
    EXPECT_EQ(game.player.x, 20);
    EXPECT_EQ(game.player.y, 1.65);
    EXPECT_EQ(game.player.z, 23.2);
    ASSERT_EQ(game.bots.size(), 5u);
    // Five bots stand 6.88 apart, centred on x = 20 at mid-depth 12.5.
    const double xs[] = {6.24, 13.12, 20.0, 26.88, 33.76};
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& bot = game.bots[i];
        EXPECT_NEAR(bot.position.x, xs[i], 1e-12) << i;
        EXPECT_EQ(bot.homeX, bot.position.x);
        EXPECT_EQ(bot.position.y, 1.45);
        EXPECT_EQ(bot.position.z, 12.5);
        EXPECT_EQ(bot.phase, i * 1.7);
        EXPECT_EQ(bot.fireTimer, i * 0.6 + 4.0);
        EXPECT_TRUE(bot.alive);
    }
}

TEST(ArenaSetup, RotatedPartsCollideAsTheirEnclosingBox) {
    // The block's part is centred 1 along the prop's x axis and measures 2 by 1. Turning it 90
    // degrees moves the centre to (10, 6) and swaps the two extents.
    const json assets = {{{"type", "block"}, {"parts", {part({1, 0, 0.5}, {2, 1, 1})}}},
                         {{"type", "square"}, {"parts", {part({0, 0, 1}, {2, 2, 2})}}}};
    Game game;
    game.world = buildWorld(document(assets, {prop("block", 10, 5, 90), prop("square", 20, 10, 45)}));
    ASSERT_EQ(game.world.boxes().size(), 6u);
    // x from 9.5 to 10.5, height 0 to 1, z (the document's y) from 5 to 7.
    expectBox(game.world.boxes()[0], {{9.5, 0, 5}, {10.5, 1, 7}});
    // A 2 by 2 square turned 45 degrees reaches sqrt(2) from its centre along each axis, so its
    // enclosing box grows from ±1 to ±sqrt(2).
    const double half = std::sqrt(2.0);
    expectBox(game.world.boxes()[1], {{20 - half, 0, 10 - half}, {20 + half, 2, 10 + half}});
    expectWalls(game, 2, 30, 20);
}

TEST(ArenaSetup, BoxesFollowPropThenPartOrderAndTheLastAssetOfAType) {
    const json assets = {
        {{"type", "pair"}, {"parts", {part({0, 0, 0}, {9, 9, 9})}}},
        {{"type", "pair"}, {"parts", {part({0, 0, 0.5}, {1, 1, 1}), part({0, 0, 2.5}, {1, 1, 1})}}},
        {{"type", "single"}, {"parts", {part({0, 0, 0.5}, {2, 2, 1})}}}};
    // The second "pair" asset replaces the first, and "unknown" has no asset, so it adds nothing.
    // That leaves three boxes: single's one, then pair's two.
    const json props = {prop("single", 5, 5, 0), prop("unknown", 7, 7, 0), prop("pair", 3, 4, 0)};
    Game game;
    game.world = buildWorld(document(assets, props));
    ASSERT_EQ(game.world.boxes().size(), 3u + 4u);
    // The single's 2 by 2 part is centred on its prop at (5, 5), and its vertical centre 0.5 with
    // height 1 gives 0 to 1.
    expectBox(game.world.boxes()[0], {{4, 0, 4}, {6, 1, 6}});
    expectBox(game.world.boxes()[1], {{2.5, 0, 3.5}, {3.5, 1, 4.5}});
    // The vertical centre 2.5 with height 1 gives 2 to 3.
    expectBox(game.world.boxes()[2], {{2.5, 2, 3.5}, {3.5, 3, 4.5}});
    expectWalls(game, 3, 30, 20);
}

TEST(ArenaSetup, ReadsHostileDocumentsLenientlyWithoutThrowing) {
    const json good = {{"type", "a"}, {"parts", {part({0, 0, 0.5}, {1, 1, 1})}}};
    struct Case {
        const char* name;
        json layout;
        std::size_t propBoxes;
    };
    // propBoxes counts boxes that come from props. For example, "prop not an object" skips the 7
    // and keeps the one good prop.
    const Case cases[] = {
        {"not an object", json::array({1, 2}), 0},
        {"null", json(), 0},
        {"props not a list", {{"assets", {good}}, {"props", "x"}}, 0},
        {"assets not a list", {{"assets", 5}, {"props", {prop("a", 1, 1, 0)}}}, 0},
        {"parts not a list",
         {{"assets", {{{"type", "a"}, {"parts", {{"x", 1}}}}}}, {"props", {prop("a", 1, 1, 0)}}},
         0},
        {"type not a string", {{"assets", {good}}, {"props", {{{"type", 3}, {"position", {1, 1, 0}}}}}}, 0},
        {"prop not an object", {{"assets", {good}}, {"props", {7, prop("a", 1, 1, 0)}}}, 1},
        {"short and mistyped lists",
         {{"assets", {{{"type", "a"}, {"parts", {{{"position", {1}}, {"size", "big"}}, 4}}}}},
          {"props", {{{"type", "a"}, {"position", {true}}, {"rotation", {1, 2}}}}}},
         2},
        {"huge numbers",
         {{"parameters", {{"width", 1e308}, {"depth", -1e308}}},
          {"assets", {{{"type", "a"}, {"parts", {part({1e308, -1e308, 1e308}, {1e308, 1e308, 1e308})}}}}},
          {"props", {prop("a", 1e308, 1e308, 1e308)}}},
         1},
    };
    for (const Case& c : cases) {
        Game game;
        ASSERT_NO_THROW(game.world = buildWorld(c.layout)) << c.name;
        EXPECT_EQ(game.world.boxes().size(), c.propBoxes + 4) << c.name;
        // Each world is also restarted, updated and fired in, so degenerate boxes are exercised in
        // play.
        game.restart();
        game.update(0.1, 1, 1, true);
        game.fire();
    }

    // Props multiplied by parts could exhaust memory: the boxes stop at a bound, walls still follow.
    json many = document({{{"type", "a"}, {"parts", json::array()}}}, json::array());
    for (int i = 0; i < 300; ++i) {
        many["assets"][0]["parts"].push_back(part({0, 0, 0.5}, {1, 1, 1}));
        many["props"].push_back(prop("a", i % 30, 10, 0));
    }
    Game crowded;
    bool complete = true;
    // 300 props of 300 parts each would make 90000 boxes. buildWorld stops at maxPropBoxes, sets
    // complete to false and still appends the walls after the stopped list.
    crowded.world = buildWorld(many, &complete);
    EXPECT_FALSE(complete);
    expectWalls(crowded, arena::play::maxPropBoxes, 30, 20);
    // 200 props of 300 parts each make 60000 boxes, which fit under the bound.
    many["props"].erase(many["props"].begin() + 200, many["props"].end());
    crowded.world = buildWorld(many, &complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(crowded.world.boxes().size(), 200u * 300u + 4u);

    // Missing or mistyped numbers read as 0, strings for their leading number.
    Game game;
    // The part centre is (1, 0), from "1" and null, and the prop sits at (3, 4), giving x 3 to 5
    // and z 3 to 5 for size 2 by 2. The missing vertical centre and height read as 0, so the box
    // is flat at 0.
    game.world = buildWorld(
        {{"parameters", {{"width", "52.5 m"}, {"depth", json::array()}}},
         {"assets", {{{"type", "a"}, {"parts", {{{"position", {"1", nullptr}}, {"size", {2, 2}}}}}}}},
         {"props", {{{"type", "a"}, {"position", {"3", 4}}}}}});
    EXPECT_EQ(game.world.width(), 52.5);
    EXPECT_EQ(game.world.depth(), 0);
    ASSERT_EQ(game.world.boxes().size(), 5u);
    expectBox(game.world.boxes()[0], {{3, 0, 3}, {5, 0, 5}});
}

} // namespace
