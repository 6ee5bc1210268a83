/*
 * Tests the collision primitives. blocksBody checks the player's body against one box,
 * obstructionLinear runs a ray against every box with a slab test, and ObstacleGrid is an index
 * that must return the scan's exact doubles. Ray answers are distances along the direction: 0 from
 * inside or on a face, and 80 when nothing is hit within range. Agreement is checked with exact
 * equality, including for degenerate boxes and non-finite inputs, because World can use either
 * lookup.
 */
#include "game/arena_setup.h"
#include "game/collision.h"
#include "game/game.h"
#include "game/obstacle_grid.h"
#include "generator/layout.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>

using namespace arena::play;

namespace {

TEST(BodyCollision, ExactlyTheRadiusAwayIsAllowedAndOnlyTheBodyBandBlocks) {
    // The box spans x from 0.3 to 1, so a player at x 0 sits exactly at the 0.3 body radius.
    const Obstacle box{{0.3, 0, 0}, {1, 1, 1}};
    EXPECT_FALSE(blocksBody(box, 0, 0.5)); // 0.3 away: the test is strictly less than 0.09
    EXPECT_TRUE(blocksBody(box, 1e-9, 0.5));
    EXPECT_TRUE(blocksBody(box, 0.5, 0.5)); // inside
    // Corner: 0.2 along each axis is 0.28 away.
    EXPECT_TRUE(blocksBody(box, 0.1, -0.2));
    // 0.25 along each axis gives a squared distance of 0.125, which is not below 0.09.
    EXPECT_FALSE(blocksBody(box, 0.05, -0.25));

    struct Band {
        double bottom, top;
        bool blocks;
    };
    // The body is blocked by boxes touching heights 0.1 to 1.8, inclusive at both ends. A marking
    // topping out at 0.0999 or a beam starting at 1.81 lets it pass.
    for (const Band band :
         {Band{0, 0.0999, false}, Band{0, 0.1, true}, Band{1.8, 3, true}, Band{1.81, 3, false}}) {
        const Obstacle slab{{0, band.bottom, 0}, {1, band.top, 1}};
        EXPECT_EQ(blocksBody(slab, 0.5, 0.5), band.blocks) << band.bottom << " to " << band.top;
    }
}

TEST(LineOfSight, SlabTestCases) {
    const std::vector<Obstacle> box{{{5, 0, -1}, {6, 2, 1}}};
    struct Case {
        const char* name;
        std::vector<Obstacle> boxes;
        Vec origin, direction;
        double distance;
    };
    // In "rising over it", the ray reaches x 5 at y 1 + (5 / 0.6) × 0.8 ≈ 7.7, above the box top
    // of 2, so it misses. In "on the slab's face", the ray lies exactly on y 2 and z 1 and still
    // hits at 5.
    const Case cases[] = {
        {"no boxes", {}, {0, 1, 0}, {1, 0, 0}, 80},
        {"ahead", box, {0, 1, 0}, {1, 0, 0}, 5},
        {"behind", box, {0, 1, 0}, {-1, 0, 0}, 80},
        {"from inside", box, {5.5, 1, 0}, {0, 0, 1}, 0},
        {"from the far face, back in", box, {6, 1, 0}, {-1, 0, 0}, 0},
        {"parallel, outside the y slab", box, {0, 2.5, 0}, {1, 0, 0}, 80},
        {"parallel, outside the z slab", box, {0, 1, 1.01}, {1, 0, 0}, 80},
        {"parallel, on the slab's face", box, {0, 2, 1}, {1, 0, 0}, 5},
        {"100 m away", {{{100, 0, -1}, {101, 2, 1}}}, {0, 1, 0}, {1, 0, 0}, 80},
        {"nearest of several",
         {box[0], {{3, 0, -1}, {4, 2, 1}}, {{-4, 0, -1}, {-3, 2, 1}}},
         {0, 1, 0},
         {1, 0, 0},
         3},
        {"rising over it", box, {0, 1, 0}, {0.6, 0.8, 0}, 80},
        {"down onto a floor marking", {{{-1, 0, -1}, {1, 0.01, 1}}}, {0, 1.01, 0}, {0, -1, 0}, 1},
    };
    // A fresh grid is built for each case, and both answers are compared with exact equality on
    // doubles.
    for (const Case& c : cases) {
        EXPECT_EQ(obstructionLinear(c.boxes, c.origin, c.direction), c.distance) << c.name;
        ObstacleGrid grid;
        grid.build(c.boxes);
        EXPECT_EQ(grid.obstruction(c.origin, c.direction), c.distance) << c.name;
        // Never -0: the scan and the index test boxes in different orders and must agree bit for bit.
        EXPECT_FALSE(std::signbit(obstructionLinear(c.boxes, c.origin, c.direction))) << c.name;
    }
}

// The index must give the plain scan's answers to the last bit, on the boxes of a real large
// layout and on odd ones (thin, inverted, non-finite, far away, overhead).
TEST(ObstacleIndex, AgreesExactlyWithTheScanOfEveryBox) {
    // The generated layout supplies over 1000 realistic boxes. The six appended boxes are
    // deliberately degenerate, and the grid must treat them exactly as the scan does.
    std::vector<Obstacle> boxes =
        buildWorld(nlohmann::json::parse(arena::build({20260910, 80, 60, 1, 0.35}))).boxes();
    ASSERT_GT(boxes.size(), 1000u);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    boxes.push_back({{10, 0, 10}, {10, 3, 10.5}});           // zero width
    boxes.push_back({{12, 0, 12}, {11, 1, 13}});             // inverted
    boxes.push_back({{14, 0, 14}, {inf, 1, 15}});            // endless
    boxes.push_back({{nan, 0, 16}, {17, 1, 17}});            // not a number
    boxes.push_back({{3e5, 0, 3e5}, {3e5 + 1, 1, 3e5 + 1}}); // far away
    boxes.push_back({{30, 2.5, 0}, {31, 3, 60}});            // overhead beam
    ObstacleGrid grid;
    grid.build(boxes);

    // A fixed seed keeps the 40000 probes the same on every run. The sample ranges reach a little
    // beyond the 80 by 60 arena and above its boxes.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> x(-5, 85), y(-1, 6), z(-5, 65),
        angle(-std::numbers::pi, std::numbers::pi);
    for (int i = 0; i < 40000; ++i) {
        const double px = x(random), pz = z(random);
        ASSERT_EQ(grid.bodyBlocked(px, pz), bodyBlockedLinear(boxes, px, pz)) << px << ", " << pz;
        const Vec origin{px, y(random), pz};
        // Halving the second angle keeps the pitch between -π/2 and π/2.
        Vec direction = viewDirection(angle(random), angle(random) / 2);
        switch (i % 8) {
        case 0:
            direction.x = 0;
            break; // along an axis of the grid
        case 1:
            direction.z = 5e-10;
            break; // parallel by the slab test's tolerance
        case 2:
            direction = {direction.x * 1e-3, 1, 0};
            break;
        default:
            break;
        }
        ASSERT_EQ(grid.obstruction(origin, direction), obstructionLinear(boxes, origin, direction))
            << origin.x << " " << origin.y << " " << origin.z << " / " << direction.x << " " << direction.y
            << " " << direction.z;
    }
    // For non-finite, huge and zero directions, only agreement is required, whatever the answer
    // is.
    for (const Vec direction : {Vec{nan, 0, 1}, Vec{inf, 0, 0}, Vec{1e300, 0, 1e300}, Vec{0, 0, 0}})
        EXPECT_EQ(grid.obstruction({40, 1, 30}, direction), obstructionLinear(boxes, {40, 1, 30}, direction));
    EXPECT_EQ(grid.bodyBlocked(nan, 3), bodyBlockedLinear(boxes, nan, 3));
}

} // namespace
