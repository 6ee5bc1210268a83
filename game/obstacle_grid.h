#pragma once

#include "game/collision.h"

#include <cstdint>
#include <vector>

namespace arena::play {

// A uniform grid over the floor plan that answers the collision and line-of-sight queries
// without scanning every box. Its answers are exactly those of the plain scans: it only narrows
// the set of boxes the same exact tests run on. Boxes it cannot place (non-finite, inverted,
// far away or spanning many cells, like the perimeter walls) are tested by every query.
class ObstacleGrid {
public:
    void build(const std::vector<Obstacle>& boxes);

    bool bodyBlocked(double px, double pz) const;
    double obstruction(const Vec& origin, const Vec& direction) const;

private:
    // Boxes copied per cell in compressed rows: cell c holds boxes[start[c] .. start[c + 1]).
    struct Cells {
        std::vector<std::uint32_t> start;
        std::vector<Obstacle> boxes;
        std::vector<Obstacle> always;
    };

    void fill(Cells& cells, const std::vector<Obstacle>& boxes, bool bodyOnly) const;
    bool span(double lo, double hi, double origin, int count, int& first, int& last) const;
    bool footprint(const Obstacle& box, int& c0, int& c1, int& r0, int& r1) const;

    double x0 = 0;
    double z0 = 0;
    double cell = 1;
    int columns = 0;
    int rows = 0;
    Cells body; // only the boxes that reach into the body band
    Cells rays; // every box
};

} // namespace arena::play
