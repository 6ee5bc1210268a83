#include "game/collision.h"

#include <algorithm>
#include <cmath>

namespace arena::play {

namespace {

// Not std::clamp: a box from a hostile document may have min > max, which std::clamp forbids.
double clampTo(double v, double lo, double hi) {
    return std::min(std::max(v, lo), hi);
}

// Narrows [tMin, tMax] to the ray's stay inside one slab; false when the ray misses it.
bool slab(double origin, double direction, double lo, double hi, double& tMin, double& tMax) {
    if (std::abs(direction) < 1e-9)
        return !(origin < lo || origin > hi);
    const double t1 = (lo - origin) / direction;
    const double t2 = (hi - origin) / direction;
    tMin = std::max(tMin, std::min(t1, t2));
    tMax = std::min(tMax, std::max(t1, t2));
    return !(tMin > tMax);
}

} // namespace

bool blocksBody(const Obstacle& box, double px, double pz) {
    if (!reachesBodyBand(box))
        return false;
    const double dx = px - clampTo(px, box.min.x, box.max.x);
    const double dz = pz - clampTo(pz, box.min.z, box.max.z);
    return dx * dx + dz * dz < 0.09;
}

bool rayEntry(const Obstacle& box, const Vec& origin, const Vec& direction, double& entry) {
    // Only what lies ahead of the origin and within 1000 units counts.
    double tMin = 0;
    double tMax = 1000;
    if (std::abs(direction.x) < 1e-9) {
        if (origin.x < box.min.x || origin.x > box.max.x)
            return false;
    } else {
        // Operand order matters for the NaNs of a non-finite box; keep it.
        const double t1 = (box.min.x - origin.x) / direction.x;
        const double t2 = (box.max.x - origin.x) / direction.x;
        tMin = std::max(std::min(t1, t2), 0.0);
        tMax = std::min(std::max(t1, t2), 1000.0);
        if (tMin > tMax)
            return false;
    }
    if (!slab(origin.y, direction.y, box.min.y, box.max.y, tMin, tMax))
        return false;
    if (!slab(origin.z, direction.z, box.min.z, box.max.z, tMin, tMax))
        return false;
    // A box the origin touches gives -0 or +0 depending on the slab arithmetic; adding +0 makes
    // both +0, so the nearest hit does not depend on the order the boxes are tested in.
    entry = tMin + 0.0;
    return true;
}

bool bodyBlockedLinear(const std::vector<Obstacle>& boxes, double px, double pz) {
    return std::any_of(boxes.begin(), boxes.end(),
                       [&](const Obstacle& box) { return blocksBody(box, px, pz); });
}

double obstructionLinear(const std::vector<Obstacle>& boxes, const Vec& origin, const Vec& direction) {
    double best = rayRange;
    for (const Obstacle& box : boxes) {
        double entry = 0;
        if (rayEntry(box, origin, direction, entry))
            best = std::min(best, entry);
    }
    return best;
}

} // namespace arena::play
