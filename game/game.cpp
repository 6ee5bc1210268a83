/*
 * Runs one solo round over its World. restart() spreads five drones across the width at mid-depth
 * and resets the player, clocks and counters. update() advances the clocks by a clamped frame
 * time, moves the player through moveBody, sways each living drone and lets it shoot when its
 * timer runs out. fire() traces the player's laser against walls and drones. Both record Shot
 * entries in `events`. Once state leaves 0 (1 won, 2 lost), update() and fire() do nothing.
 */
#include "game/game.h"

#include <algorithm>
#include <cmath>

namespace arena::play {

namespace {

constexpr double eyeHeight = 1.65;
constexpr double droneHeight = 1.45;
constexpr int droneCount = 5;
constexpr double longestStep = 0.1;
constexpr double weaponReload = 0.22;
constexpr double droneHitRadiusSquared = 0.2704;
constexpr double droneRange = 13;
constexpr int droneDamage = 10;
constexpr double captureRadius = 1.3;
constexpr double captureTime = 8;
// Eighty steps of 0.1 s sum to a little less than 8.
constexpr double captureComplete = 7.99999999;

} // namespace

void Game::restart() {
    const double width = world.width();
    const double depth = world.depth();
    // The player starts centred across the width, 1.8 m in from the depth edge, at eye height.
    player = {width * 0.5, eyeHeight, depth - 1.8};
    yaw = pitch = capture = elapsed = weaponCooldown = 0;
    remaining = 180.0;
    health = 100;
    tags = shots = state = 0;
    events.clear();
    bots.clear();
    for (int i = 0; i < droneCount; ++i) {
        // Spreads the drones over the width less 2.8 m at each side; for a 40 m width the step is
        // 34.4 / 5 = 6.88, so x runs from 6.24 to 33.76.
        const double x = (i + 0.5) * (width - 5.6) / 5 + 2.8;
        // homeX anchors the sway and phase offsets it; first fire timers stagger from 4.0 s to 6.4
        // s.
        bots.push_back({{x, droneHeight, depth * 0.5}, x, i * 1.7, i * 0.6 + 4.0, true});
    }
}

void Game::move(double forward, double side, bool sprint, double dt) {
    moveBody(world, player, yaw, forward, side, sprint, dt);
}

bool Game::fire() {
    if (state != 0 || weaponCooldown > 0)
        return false;
    weaponCooldown = weaponReload;
    shots += 1;
    const Vec d = viewDirection(yaw, pitch);
    const Vec o = player;
    // Starting from the wall distance, already capped at rayRange, means a drone behind a wall or
    // out of range is never tagged.
    double best = world.obstruction(o, d);
    Bot* target = nullptr;
    for (Bot& bot : bots) {
        if (!bot.alive)
            continue;
        const Vec r{o.x - bot.position.x, o.y - bot.position.y, o.z - bot.position.z};
        const double b = r.x * d.x + r.y * d.y + r.z * d.z;
        const double c = r.x * r.x + r.y * r.y + r.z * r.z - droneHitRadiusSquared;
        const double disc = b * b - c;
        // The view vector is unit length, so t is the nearer root of the sphere test. A negative
        // root means the sphere lies behind, unless the origin is inside it (c <= 0), which counts
        // as a hit at 0.
        double t = INFINITY;
        if (!(disc < 0)) {
            t = -b - std::sqrt(disc);
            if (t < 0)
                t = c <= 0 ? 0 : INFINITY;
        }
        // Strictly nearer: a drone flush with the wall is not tagged, and of two drones at one
        // distance the first in the list is.
        if (t < best) {
            best = t;
            target = &bot;
        }
    }
    const bool tagged = target != nullptr;
    if (tagged) {
        target->alive = false;
        tags += 1;
    }
    events.push_back({o, {o.x + d.x * best, o.y + d.y * best, o.z + d.z * best}, tagged, false});
    return tagged;
}

void Game::update(double dt, double forward, double side, bool sprint) {
    if (state != 0)
        return;
    // A NaN frame time counts as no time rather than poisoning every clock.
    const double h = std::isnan(dt) ? 0 : std::clamp(dt, 0.0, longestStep);
    remaining = std::max(remaining - h, 0.0);
    elapsed += h;
    weaponCooldown = std::max(weaponCooldown - h, 0.0);
    move(forward, side, sprint, h);

    for (Bot& bot : bots) {
        if (!bot.alive)
            continue;
        bot.position.x = bot.homeX + 0.65 * std::sin(elapsed * 0.7 + bot.phase);
        bot.position.z = world.depth() * 0.5 + 0.32 * std::sin(elapsed * 0.9 + bot.phase);
        bot.fireTimer -= h;
        if (!(bot.fireTimer <= 0))
            continue;
        const Vec v{player.x - bot.position.x, player.y - bot.position.y, player.z - bot.position.z};
        const double dist = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        // A drone exactly at the player gets a zero direction rather than a division by zero.
        const Vec u = dist > 1e-9 ? Vec{v.x / dist, v.y / dist, v.z / dist} : Vec{};
        if (dist < droneRange && world.obstruction(bot.position, u) > dist) {
            // Clamps at zero: 5 health becomes max(5, 10) - 10 = 0.
            health = std::max(health, droneDamage) - droneDamage;
            events.push_back({bot.position, player, true, true});
        }
        // The timer resets whether or not the drone could see the player; a phase of 1.7 gives 0.8
        // + 2.2 = 3.0 s.
        bot.fireTimer = std::fmod(bot.phase, 0.9) + 2.2;
    }

    const double r = std::hypot(player.x - world.width() * 0.5, player.z - world.depth() * 0.5);
    // Capture only accrues once every drone is tagged and the player stands within 1.3 m of the
    // arena centre.
    if (tags == static_cast<std::int32_t>(bots.size()) && r < captureRadius)
        capture = std::min(capture + h, captureTime);

    // Loss is checked before the win, so a frame that both runs out the clock and completes the
    // capture loses.
    if (health < 1)
        state = 2;
    else if (remaining <= 0)
        state = 2;
    else if (capture >= captureComplete)
        state = 1;
}

int score(const Game& game) {
    return game.tags * 100 + (game.state == 1 ? 500 : 0);
}

} // namespace arena::play
