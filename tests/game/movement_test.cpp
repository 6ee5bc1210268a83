/*
 * Tests Game::move: direction from yaw, walking and sprinting speed, refusal at arena bounds,
 * stopping and sliding at walls, heights the body ignores, and exact agreement between indexed and
 * scanned worlds. open() makes a World with no boxes, so only the bounds hold the player in.
 * walled() builds the generated perimeter walls. The cases show 3.6 m/s walking and 5.8 m/s
 * sprinting, with input longer than 1 scaled down to unit length. The player's height never
 * changes.
 */
#include "game/arena_setup.h"
#include "game/game.h"
#include "generator/layout.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>

using namespace arena::play;
using std::numbers::pi;

namespace {

// An arena without any box, not even the walls: only the bounds hold the player in.
Game open(double width = 40, double depth = 25) {
    Game game;
    game.world = World(width, depth, {});
    game.restart();
    return game;
}

// The same arena size with its perimeter walls.
Game walled(double width = 30, double depth = 20) {
    Game game;
    game.world = buildWorld({{"parameters", {{"width", width}, {"depth", depth}}}});
    game.restart();
    return game;
}

TEST(Movement, DirectionAndSpeed) {
    const double h = std::sqrt(0.5);
    struct Case {
        double yaw, forward, side;
        bool sprint;
        double dx, dz; // per second
    };
    // At yaw 0, forward is -z and side is +x, and yaw π/2 turns forward to -x. Input (0.3, 0.4)
    // has length 0.5, so it is kept: 0.4 × 3.6 = 1.44 along x and 0.3 × 3.6 = 1.08 along -z.
    // Forward 1e300 is scaled down to a length of 1.
    const Case cases[] = {
        {0, 1, 0, false, 0, -3.6},           {0, 0, 1, false, 3.6, 0},
        {pi / 2, 1, 0, false, -3.6, 0},      {0, -1, 0, false, 0, 3.6},
        {0, 1, 1, false, h * 3.6, -h * 3.6}, {0, 0.5, 0, false, 0, -1.8},
        {0, 0.3, 0.4, false, 1.44, -1.08},   {0, 1, 0, true, 0, -5.8},
        {pi, 0, 1, true, -5.8, 0},           {0, 1e300, 0, false, 0, -3.6},
    };
    for (const Case& c : cases) {
        Game game = open();
        game.player = {20, 1.65, 12.5};
        game.yaw = c.yaw;
        game.move(c.forward, c.side, c.sprint, 0.1);
        EXPECT_NEAR(game.player.x - 20, c.dx * 0.1, 1e-12) << c.yaw << " " << c.forward << " " << c.side;
        EXPECT_NEAR(game.player.z - 12.5, c.dz * 0.1, 1e-12) << c.yaw << " " << c.forward << " " << c.side;
        EXPECT_EQ(game.player.y, 1.65);
    }
}

TEST(Movement, NoInputAndUnusableInputMoveNothing) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double forward, side, dt, yaw;
    };
    // Unlike update(), move() does not clamp dt. A non-finite or huge dt, non-finite input or a
    // NaN yaw all leave the player where it stood.
    const Case cases[] = {
        {0, 0, 0.1, 0},   {0, 0, 1e300, 0}, {0, 0, nan, 0},    {1, 0, nan, 0},
        {1, 0, inf, 0},   {1, 0, -inf, 0},  {1, 0, 1e300, 0},  {1, 1, 1e6, 0},
        {nan, 0, 0.1, 0}, {inf, 0, 0.1, 0}, {0, -inf, 0.1, 0}, {1, 0, 0.1, nan},
    };
    for (const Case& c : cases) {
        Game game = walled();
        game.yaw = c.yaw;
        const Vec before = game.player;
        game.move(c.forward, c.side, true, c.dt);
        EXPECT_EQ(game.player.x, before.x) << c.forward << " " << c.side << " " << c.dt << " " << c.yaw;
        EXPECT_EQ(game.player.z, before.z) << c.forward << " " << c.side << " " << c.dt << " " << c.yaw;
    }
    Game game = walled();
    // A NaN x blocks the z movement too, so no part of the move is applied.
    game.player.x = nan;
    game.move(1, 0, false, 0.1);
    EXPECT_EQ(game.player.z, 18.2);
}

TEST(Movement, ArenaBoundsRefuseTheWholeSubstep) {
    Game game = open();
    game.yaw = pi / 2; // forward is -x
    // The bound is 0.38 from each edge. A step that would cross it is refused whole rather than
    // cut short at 0.38.
    game.player.x = 0.38;
    game.move(1, 0, false, 0.1);
    EXPECT_EQ(game.player.x, 0.38);

    game.player.x = 0.449;
    game.move(1, 0, false, 0.07 / 3.6); // one substep, which would end at 0.379
    EXPECT_EQ(game.player.x, 0.449);

    // Standing on the bound itself is allowed: walking along it works.
    game.player.x = 0.38;
    game.yaw = 0;
    game.move(1, 0, false, 0.1);
    EXPECT_EQ(game.player.x, 0.38);
    // Moving along z at the bound works: 0.1 s × 3.6 takes z from its restart value of 23.2 down
    // by 0.36.
    EXPECT_NEAR(game.player.z, 23.2 - 0.36, 1e-12);

    // 39.62 is 40 − 0.38, the bound on the far x side.
    game.player = {39.62, 1.65, 12};
    game.yaw = -pi / 2; // forward is +x
    game.move(1, 0, false, 0.1);
    EXPECT_EQ(game.player.x, 39.62);
}

TEST(Movement, WallsStopTheBodyAtItsRadiusAndItSlidesAlongThem) {
    Game game = walled();
    game.yaw = pi / 2;
    // Ten seconds of sprinting must end within 0.08 of the 0.78 stopping point, and never past it.
    for (int i = 0; i < 100; ++i)
        game.move(1, 0, true, 0.1);
    EXPECT_GE(game.player.x, 0.78);
    EXPECT_LT(game.player.x, 0.78 + 0.08);

    // Diagonally into the z = 0 wall: z stops, x keeps going at the diagonal's share.
    game = walled();
    game.player = {10, 1.65, 0.9};
    for (int i = 0; i < 10; ++i)
        game.move(1, 1, false, 0.1);
    EXPECT_GE(game.player.z, 0.78);
    EXPECT_LT(game.player.z, 0.78 + 0.08);
    // Only the blocked axis stops. x advances its full diagonal share of 10 × 0.1 × 3.6 × √0.5.
    EXPECT_NEAR(game.player.x, 10 + 10 * std::sqrt(0.5) * 0.36, 1e-9);
}

TEST(Movement, MarkingsAndBeamsLetTheBodyPassButStopLasers) {
    for (const bool indexed : {false, true}) {
        Game game = open();
        // Both lookups are checked. The marking tops out at 0.05, below the body's band, and the
        // beam starts at 2.0, above it, so 3 s of walking cover the full 10.8 m.
        game.world = World(40, 25, {{{0, 0, 15}, {40, 0.05, 16}}, {{0, 2.0, 10}, {40, 3, 11}}},
                           indexed ? World::Lookup::Index : World::Lookup::Scan);
        game.player = {20, 1.65, 18};
        for (int i = 0; i < 30; ++i)
            game.move(1, 0, false, 0.1);
        EXPECT_NEAR(game.player.z, 18 - 3 * 3.6, 1e-9) << indexed;
        // Lasers still stop on both. Straight down from 1.65 meets the marking's top after 1.6. At
        // 45° from z 11.5, the ray reaches the beam's face at z 11 after 0.5 along z and 0.5 up,
        // at y 2.15.
        EXPECT_NEAR(game.world.obstruction({20, 1.65, 15.5}, {0, -1, 0}), 1.6, 1e-12) << indexed;
        EXPECT_NEAR(game.world.obstruction({20, 1.65, 11.5}, viewDirection(0, pi / 4)), 0.5 * std::sqrt(2.0),
                    1e-12)
            << indexed;
    }
}

TEST(Movement, NoPushOutOfABoxAlreadyTouched) {
    Game game = open();
    game.world = World(40, 25, {{{10, 0, 10}, {11, 2, 11}}});
    // The start is 0.2 from the box face at x 10, already inside the body's reach. Every
    // direction, including straight away from the box, is refused rather than pushed out.
    const Vec start{9.8, 1.65, 10.5};
    for (const double yaw : {pi / 2, 0.0, pi}) {
        game.player = start;
        game.yaw = yaw;
        game.move(1, 0, false, 0.1);
        EXPECT_EQ(game.player.x, start.x) << yaw;
        EXPECT_EQ(game.player.z, start.z) << yaw;
    }
}

TEST(Movement, IndexedArenaMovesExactlyLikeTheScan) {
    Game indexed;
    indexed.world = buildWorld(nlohmann::json::parse(arena::build({20260910, 80, 60, 1, 0.35})));
    indexed.restart();
    Game scanned = indexed;
    // Copying Game copies its World. The copy is rebuilt with the Scan lookup from the same boxes,
    // so 3000 random moves must give identical doubles.
    scanned.world =
        World(indexed.world.width(), indexed.world.depth(), indexed.world.boxes(), World::Lookup::Scan);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> turn(-0.6, 0.6), axis(-1, 1);
    for (int i = 0; i < 3000; ++i) {
        const double forward = axis(random), side = axis(random), yaw = indexed.yaw + turn(random);
        indexed.yaw = scanned.yaw = yaw;
        indexed.move(forward, side, i % 3 == 0, 0.1);
        scanned.move(forward, side, i % 3 == 0, 0.1);
        ASSERT_EQ(indexed.player.x, scanned.player.x) << i;
        ASSERT_EQ(indexed.player.z, scanned.player.z) << i;
    }

    // A box added to a world made again is seen at once.
    indexed.restart();
    Game probe = indexed;
    // The probe shows an unobstructed forward move of 0.36 along -z. The new box's face 0.31 ahead
    // then leaves no room, and the freshly built world must refuse the whole move.
    probe.move(1, 0, false, 0.1);
    ASSERT_NE(probe.player.z, indexed.player.z);
    const Vec at = indexed.player;
    std::vector<Obstacle> boxes = indexed.world.boxes();
    boxes.push_back({{at.x - 0.5, 0, at.z - 1}, {at.x + 0.5, 2, at.z - 0.31}});
    indexed.world = World(indexed.world.width(), indexed.world.depth(), std::move(boxes));
    indexed.move(1, 0, false, 0.1);
    EXPECT_EQ(indexed.player.z, at.z);
}

} // namespace
