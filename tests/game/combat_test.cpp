/*
 * Tests firing, drone fire, time stepping, the capture objective and the end of a round on Game.
 * Tests start from one of three helpers. walled() gives a generated 30 by 20 arena with its walls
 * and five drones. duel() gives a single drone level with the player at a chosen distance in an
 * empty 40 by 40 world. capturing() gives a round with every drone down and five tags, with the
 * player at (20, 1.65, 12.5). As the tests use them, state 0 is playing, 1 is won and 2 is lost.
 */
#include "game/arena_setup.h"
#include "game/game.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>

using namespace arena::play;

namespace {

// 30 x 20 m with its walls; the player starts at (15, 1.65, 18.2) facing the middle drone.
Game walled() {
    Game game;
    game.world = buildWorld({{"parameters", {{"width", 30}, {"depth", 20}}}});
    game.restart();
    return game;
}

// Rebuilds a World from a copy of the boxes plus one more, keeping the same size. The given world
// is left unchanged.
World withBox(const World& world, const Obstacle& box) {
    std::vector<Obstacle> boxes = world.boxes();
    boxes.push_back(box);
    return World(world.width(), world.depth(), std::move(boxes));
}

// One drone ready to fire, standing still at the arena's centre line for update(0).
Game duel(double distance) {
    Game game;
    game.world = World(40, 40, {});
    game.restart();
    game.bots = {{{20, 1.45, 20}, 20, 0, 0, true}};
    // The player is at the drone's height, so the line between them runs along z only.
    game.player = {20, 1.45, 20 + distance};
    return game;
}

// Every drone tagged, the player on the objective.
Game capturing() {
    Game game;
    game.restart();
    for (Bot& bot : game.bots)
        bot.alive = false;
    game.tags = 5;
    game.player = {20, 1.65, 12.5};
    return game;
}

TEST(Fire, CooldownLimitsTheRateAndEveryShotIsRecorded) {
    Game game = walled();
    // The first shot tags the middle drone. The immediate second call is refused by the cooldown
    // and counts neither as a shot nor as an event.
    EXPECT_TRUE(game.fire());
    EXPECT_FALSE(game.fire());
    EXPECT_EQ(game.shots, 1);
    EXPECT_EQ(game.tags, 1);
    ASSERT_EQ(game.events.size(), 1u);
    EXPECT_TRUE(game.events[0].hit);
    EXPECT_FALSE(game.events[0].hostile);
    EXPECT_FALSE(game.bots[2].alive);
    // The beam ends on the drone's sphere.
    EXPECT_NEAR(game.events[0].to.z, 10 + std::sqrt(0.2704 - 0.2 * 0.2), 1e-9);

    game.update(0.1, 0, 0, false);
    game.update(0.1, 0, 0, false);
    EXPECT_FALSE(game.fire());
    // After 0.2 s a shot is still refused, but after 0.25 s it goes off. It returns false because
    // it hits nothing.
    game.update(0.05, 0, 0, false);
    // The drone is gone, so this one reaches the far wall's face.
    EXPECT_FALSE(game.fire());
    EXPECT_EQ(game.shots, 2);
    ASSERT_EQ(game.events.size(), 2u);
    EXPECT_FALSE(game.events[1].hit);
    EXPECT_NEAR(game.events[1].to.z, 0.48, 1e-9);
    EXPECT_EQ(game.events[1].from.z, 18.2);

    for (int i = 0; i < 3; ++i)
        game.update(0.1, 0, 0, false);
    // Aimed straight up with nothing overhead, the beam runs the full 80 m, ending at y 81.65.
    game.pitch = std::numbers::pi / 2;
    EXPECT_FALSE(game.fire());
    ASSERT_EQ(game.events.size(), 3u);
    EXPECT_NEAR(game.events[2].to.y, 1.65 + 80, 1e-9);
}

TEST(Fire, TagsTheNearestDroneInFrontOfTheFirstWall) {
    struct Case {
        const char* name;
        double z0, z2, z3; // positions along the line of fire of drones 0, 2 and 3 (0: out of line)
        bool wall;
        int tagged; // -1: none
    };
    const Case cases[] = {
        {"the nearer, though later in the list", 6, 10, 0, false, 2},
        {"the earlier of two at one distance", 10, 10, 0, false, 0},
        {"none behind a wall", 0, 10, 0, true, -1},
        {"the one before the wall", 0, 10, 16, true, 3},
    };
    // When two drones are at one distance, the lower index is tagged. The wall spans z 14 to 15,
    // so it shields a drone at 10 but not one at 16.
    for (const Case& c : cases) {
        Game game = walled();
        if (c.wall)
            game.world = withBox(game.world, {{14, 0, 14}, {16, 3, 15}});
        for (const auto& [index, z] : {std::pair{0, c.z0}, {2, c.z2}, {3, c.z3}})
            if (z != 0)
                game.bots[index].position = {15, 1.45, z};
        const bool hit = game.fire();
        EXPECT_EQ(hit, c.tagged >= 0) << c.name;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(game.bots[i].alive, i != c.tagged) << c.name << " drone " << i;
        if (c.wall && c.tagged < 0) {
            // A shot blocked by the wall ends on the wall's near face at z 15.
            EXPECT_NEAR(game.events.back().to.z, 15, 1e-9) << c.name;
        }
    }
}

TEST(Update, StepIsClampedToATenthOfASecond) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // dt is clamped to the range 0 to 0.1, with NaN and negative values becoming 0. Every timer
    // then moves by that clamped step; for example, dt 0.5 leaves 179.9 s remaining and a drone
    // fire timer of 3.9.
    const std::pair<double, double> cases[] = {{0.05, 0.05}, {0.5, 0.1}, {inf, 0.1}, {-1, 0}, {nan, 0}};
    for (const auto& [dt, step] : cases) {
        Game game;
        game.restart();
        game.weaponCooldown = 1;
        game.update(dt, 0, 0, false);
        EXPECT_EQ(game.remaining, 180 - step) << dt;
        EXPECT_EQ(game.elapsed, step) << dt;
        EXPECT_EQ(game.weaponCooldown, 1 - step) << dt;
        EXPECT_EQ(game.bots[0].fireTimer, 4 - step) << dt;
    }
}

TEST(Drones, FireOnlyWithinThirteenMetresAndAClearLine) {
    struct Case {
        double distance;
        bool wall;
        bool fires;
    };
    // Drones fire only at distances strictly below 13, and each hit takes 10 shield points. The
    // wall at z 22 to 23 lies between the drone at 20 and the player at 25.
    for (const Case c : {Case{12.9, false, true}, Case{13.0, false, false}, Case{5, true, false}}) {
        Game game = duel(c.distance);
        if (c.wall)
            game.world = World(40, 40, {{{19, 0, 22}, {21, 3, 23}}});
        game.update(0, 0, 0, false);
        EXPECT_EQ(game.health, c.fires ? 90 : 100) << c.distance;
        ASSERT_EQ(game.events.size(), c.fires ? 1u : 0u) << c.distance;
        if (c.fires) {
            EXPECT_TRUE(game.events[0].hit && game.events[0].hostile);
            EXPECT_EQ(game.events[0].from.z, 20);
            EXPECT_EQ(game.events[0].to.z, game.player.z);
        }
        // The reload is taken whether it fired or not.
        EXPECT_EQ(game.bots[0].fireTimer, 2.2) << c.distance;
    }
}

TEST(Drones, TenHitsDepleteTheShieldAndEndTheRound) {
    Game game = duel(5);
    int hits = 0;
    // The loop is capped at 1000 steps so a drone that never stops firing cannot hang the test.
    // Health must never go negative along the way.
    for (int i = 0; i < 1000 && game.state == 0; ++i) {
        game.update(0.1, 0, 0, false);
        ASSERT_GE(game.health, 0);
        hits += static_cast<int>(game.events.size());
        game.events.clear();
    }
    EXPECT_EQ(hits, 10);
    EXPECT_EQ(game.health, 0);
    EXPECT_EQ(game.state, 2);
    EXPECT_GT(game.remaining, 0);

    game = duel(5);
    // A hit of 10 against 5 points leaves 0, not -5.
    game.health = 5;
    game.update(0, 0, 0, false);
    EXPECT_EQ(game.health, 0);
    EXPECT_EQ(game.state, 2);
}

TEST(Objective, EightySteppedSecondsCaptureAndSeventyNineDoNot) {
    Game game = capturing();
    // 79 steps of 0.1 stay below 8 s, and the 80th step wins. A won round here scores 1000.
    for (int i = 0; i < 79; ++i)
        game.update(0.1, 0, 0, false);
    EXPECT_EQ(game.state, 0);
    EXPECT_LT(game.capture, 8);
    game.update(0.1, 0, 0, false);
    EXPECT_EQ(game.state, 1);
    EXPECT_EQ(score(game), 1000);

    // Held time is kept while away: 5 s, a walk outside, then 3 s more.
    game = capturing();
    // 5 s on the objective, 4 s away at x 22, then 2.9 s back at x 20.5 give 7.9 s. Time away
    // neither adds nor resets, so one more step completes the capture.
    for (int i = 0; i < 50; ++i)
        game.update(0.1, 0, 0, false);
    game.player.x = 22;
    for (int i = 0; i < 40; ++i)
        game.update(0.1, 0, 0, false);
    game.player.x = 20.5;
    for (int i = 0; i < 29; ++i)
        game.update(0.1, 0, 0, false);
    EXPECT_EQ(game.state, 0);
    game.update(0.1, 0, 0, false);
    EXPECT_EQ(game.state, 1);

    // Nothing accumulates before the fifth tag.
    game = capturing();
    // With four tags, 10 s on the objective leave the capture at exactly 0.
    game.tags = 4;
    for (int i = 0; i < 100; ++i)
        game.update(0.1, 0, 0, false);
    EXPECT_EQ(game.capture, 0);
    EXPECT_EQ(game.state, 0);
}

TEST(RoundEnd, LossesTakePrecedenceOverTheCapture) {
    // Capture and clock complete in one step: time expired.
    Game game = capturing();
    // 7.95 + 0.1 would complete the capture, but the clock hits 0 in the same step, and the round
    // is lost.
    game.capture = 7.95;
    game.remaining = 0.05;
    game.update(0.1, 0, 0, false);
    EXPECT_EQ(game.state, 2);
    EXPECT_EQ(game.health, 100);
    EXPECT_EQ(game.remaining, 0);

    // Capture and the last shield points in one step: shield depleted.
    game = duel(5);
    // With the player 1 m from the drone, the capture is capped at exactly 8 in the step the last
    // 10 shield points go, and the loss still stands.
    game.player = {20, 1.45, 21};
    game.tags = 1;
    game.capture = 7.95;
    game.health = 10;
    game.update(0.1, 0, 0, false);
    EXPECT_EQ(game.capture, 8);
    EXPECT_EQ(game.state, 2);
    EXPECT_EQ(game.health, 0);
}

TEST(RoundEnd, FinishedRoundIsFrozenUntilRestart) {
    Game game = walled();
    // The first fire tags a drone and the second is refused. After 0.3 s the third misses, giving
    // one tag and two shots before time runs out.
    game.fire();
    game.fire();
    for (int i = 0; i < 3; ++i)
        game.update(0.1, 0, 0, false);
    game.fire();
    game.remaining = 0.01;
    game.update(0.1, 0, 0, false);
    ASSERT_EQ(game.state, 2);
    // A lost round scores 100 per tag here: 1 tag gives 100 and 3 give 300.
    EXPECT_EQ(score(game), 100);
    game.tags = 3;
    EXPECT_EQ(score(game), 300);

    const Game before = game;
    // Movement, sprint and fire input on a finished round change none of the compared fields.
    game.update(0.1, 1, 1, true);
    EXPECT_FALSE(game.fire());
    EXPECT_EQ(game.remaining, before.remaining);
    EXPECT_EQ(game.elapsed, before.elapsed);
    EXPECT_EQ(game.weaponCooldown, before.weaponCooldown);
    EXPECT_EQ(game.shots, before.shots);
    EXPECT_EQ(game.player.z, before.player.z);
    EXPECT_EQ(game.events.size(), before.events.size());
    for (std::size_t i = 0; i < game.bots.size(); ++i) {
        EXPECT_EQ(game.bots[i].position.x, before.bots[i].position.x);
        EXPECT_EQ(game.bots[i].fireTimer, before.bots[i].fireTimer);
    }

    // restart() clears the counters and drones but keeps the world, with the same boxes and width
    // 30.
    game.restart();
    EXPECT_EQ(game.state, 0);
    EXPECT_EQ(game.remaining, 180);
    EXPECT_EQ(game.tags + game.shots + game.elapsed + game.capture, 0);
    EXPECT_TRUE(game.events.empty());
    EXPECT_EQ(game.bots.size(), 5u);
    EXPECT_EQ(game.world.boxes().size(), before.world.boxes().size());
    EXPECT_EQ(game.world.width(), 30);
}

} // namespace
