#pragma once

#include "game/collision.h"
#include "game/obstacle_grid.h"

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

// The whole state of one solo round. Set up the arena (setupArena, or width, depth and
// obstacles by hand followed by indexObstacles), then restart(), then update() once per frame
// and fire() on demand.
struct Game {
    double width = 40.0;
    double depth = 25.0;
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
    std::vector<Obstacle> obstacles;
    std::vector<Bot> bots;
    std::vector<Shot> events; // the consumer empties it after reading
    // Spatial index of `obstacles`. Collision answers do not depend on it; when the list's size
    // no longer matches, the plain scans take over. Rebuild it after editing `obstacles`.
    ObstacleGrid obstacleIndex;

    void indexObstacles() { obstacleIndex.build(obstacles); }

    void restart();
    void move(double forward, double side, bool sprint, double dt);
    double obstruction(const Vec& origin, const Vec& direction) const;
    bool fire();
    void update(double dt, double forward, double side, bool sprint);
};

// Collision of any body in the Game's arena (width, depth and obstacles), for callers that move
// more than the one player, like the room server. Game::move and Game::obstruction are these
// applied to the Game's own player.
//
// Moves `position` by one frame's input for a body heading `yaw`. Input that is not finite, or
// so large that the walk would need more than maxSubsteps substeps, moves nothing; a
// position that is not finite is left alone too.
void moveBody(const Game& arena, Vec& position, double yaw, double forward, double side, bool sprint,
              double dt);
// True when a body at (px, pz) would overlap an obstacle.
bool bodyBlocked(const Game& arena, double px, double pz);
// Distance along the ray to the nearest obstacle, capped at the laser's range.
double obstruction(const Game& arena, const Vec& origin, const Vec& direction);

inline constexpr int maxSubsteps = 1 << 16;

// The view vector for a heading and pitch.
Vec viewDirection(double yaw, double pitch);

// Score shown for a round: 100 per tag, 500 more for a won round.
int score(const Game& game);

} // namespace arena::play
