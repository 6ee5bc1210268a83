#pragma once

// Movement and aiming, shared by the solo game and the room server: both see the arena only as
// a World, so a body walks and a shot flies the same way on either side.

#include "game/world.h"

namespace arena::play {

// Moves `position` by one frame's input for a body heading `yaw` in `world`: the solo player
// and every player of a room walk through this. Input that is not finite, or so large that the
// walk would need more than maxSubsteps substeps, moves nothing; a position that is not finite
// is left alone too.
void moveBody(const World& world, Vec& position, double yaw, double forward, double side, bool sprint,
              double dt);

inline constexpr int maxSubsteps = 1 << 16;

// The view vector for a heading and pitch.
Vec viewDirection(double yaw, double pitch);

} // namespace arena::play
