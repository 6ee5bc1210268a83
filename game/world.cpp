/*
 * Keeps the arena size and boxes, and sends each query either to the grid index built once here or
 * to the plain scans.
 */
#include "game/world.h"

#include <utility>

namespace arena::play {

World::World(double width, double depth, std::vector<Obstacle> boxes, Lookup lookup)
    : width_(width)
    , depth_(depth)
    , boxes_(std::move(boxes))
    , lookup_(lookup) {
    // boxes_ is filled before this, so the index is built from the stored list; a Scan world never
    // builds one.
    if (lookup_ == Lookup::Index)
        index_.build(boxes_);
}

bool World::bodyBlocked(double px, double pz) const {
    if (lookup_ == Lookup::Scan)
        return bodyBlockedLinear(boxes_, px, pz);
    return index_.bodyBlocked(px, pz);
}

bool World::standable(double px, double pz) const {
    // Keeps the body 0.38 m inside every edge: a 40 m width allows x from 0.38 to 39.62.
    if (px < 0.38 || pz < 0.38 || px > (width_ - 0.3) - 0.08 || pz > (depth_ - 0.3) - 0.08)
        return false;
    return !bodyBlocked(px, pz);
}

double World::obstruction(const Vec& origin, const Vec& direction) const {
    // With no boxes, neither lookup path is consulted.
    if (boxes_.empty())
        return rayRange;
    if (lookup_ == Lookup::Scan)
        return obstructionLinear(boxes_, origin, direction);
    return index_.obstruction(origin, direction);
}

} // namespace arena::play
