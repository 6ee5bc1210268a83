#pragma once

#include "game/collision.h"
#include "game/obstacle_grid.h"

#include <vector>

namespace arena::play {

// The arena a round is played in: its size and collision boxes, indexed once when it is made.
// The solo game and every room own one; movement and line of sight see only this, so client
// and server move bodies and trace shots the same way.
class World {
public:
    // How queries find the boxes: through the spatial index, or by scanning the whole list (the
    // reference the index must agree with, for tests and benchmarks).
    enum class Lookup { Index, Scan };

    // An empty 40 × 25 m floor without walls.
    World() = default;
    World(double width, double depth, std::vector<Obstacle> boxes, Lookup lookup = Lookup::Index);

    double width() const { return width_; }
    double depth() const { return depth_; }
    const std::vector<Obstacle>& boxes() const { return boxes_; }

    // True when a body at (px, pz) would overlap a box.
    bool bodyBlocked(double px, double pz) const;
    // Inside the arena's bounds and clear of every box: may a body stand at (px, pz)?
    bool standable(double px, double pz) const;
    // Distance along the ray to the nearest box, capped at the laser's range.
    double obstruction(const Vec& origin, const Vec& direction) const;

private:
    double width_ = 40.0;
    double depth_ = 25.0;
    std::vector<Obstacle> boxes_;
    Lookup lookup_ = Lookup::Index;
    ObstacleGrid index_;
};

} // namespace arena::play
