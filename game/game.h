#pragma once

#include "game/movement.h"
#include "game/world.h"

#include <cstdint>
#include <vector>

namespace arena::play {

// One patrol drone.
struct Bot {
    Vec position;
    double homeX = 0;
    double phase = 0;
    double fireTimer = 0;
    bool alive = true;
};

// One laser shot, the player's or a drone's.
struct Shot {
    Vec from;
    Vec to;
    bool hit = false;
    bool hostile = false;
};

// The whole state of one solo round. Give it its world (buildWorld from a layout), then
// restart(), then update() once per frame and fire() on demand.
struct Game {
    World world;
    double yaw = 0;
    double pitch = 0;
    double remaining = 180.0;
    double capture = 0;
    double elapsed = 0;
    double weaponCooldown = 0;
    std::int32_t health = 100;
    std::int32_t tags = 0;
    std::int32_t shots = 0;
    std::int32_t state = 0; // 0 in progress, 1 won, 2 lost
    Vec player;
    std::vector<Bot> bots;
    std::vector<Shot> events; // the consumer empties it after reading

    void restart();
    void move(double forward, double side, bool sprint, double dt);
    bool fire();
    void update(double dt, double forward, double side, bool sprint);
};

// Score shown for a round: 100 per tag, 500 more for a won round.
int score(const Game& game);

} // namespace arena::play
