#pragma once

#include <vector>

namespace arena::play {

// A point or direction in the game frame: x across the width, y up, z across the depth, meters.
struct Vec {
    double x = 0;
    double y = 0;
    double z = 0;
};

// An axis-aligned collision box.
struct Obstacle {
    Vec min;
    Vec max;
};

// The player's body is a vertical cylinder of this radius; boxes outside the body band
// (a floor marking, an overhead beam) never block it.
inline constexpr double bodyRadius = 0.3;
inline constexpr double bodyBandLow = 0.1;
inline constexpr double bodyBandHigh = 1.8;
// Nothing farther is ever reported by a line-of-sight query: it is also the laser's range.
inline constexpr double rayRange = 80.0;

// False for boxes that can never block the body (entirely below or above its band).
inline bool reachesBodyBand(const Obstacle& box) {
    return box.max.y >= bodyBandLow && box.min.y <= bodyBandHigh;
}

// True when a body standing at (px, pz) overlaps the box.
bool blocksBody(const Obstacle& box, double px, double pz);

// Slab test of the ray against the box. On a hit, stores the entry distance (0 from inside).
bool rayEntry(const Obstacle& box, const Vec& origin, const Vec& direction, double& entry);

// Plain scans of a whole list, in list order: the reference the spatial index must agree with.
bool bodyBlockedLinear(const std::vector<Obstacle>& boxes, double px, double pz);
double obstructionLinear(const std::vector<Obstacle>& boxes, const Vec& origin, const Vec& direction);

} // namespace arena::play
