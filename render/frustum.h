#pragma once

// Whether a world-space box can show through a view-projection (the camera's or a light's).

#include "scenegraph/math.h"

namespace arena::render {

// True when the box lies wholly outside one of the six clip planes, so nothing of it can be
// drawn. Conservative: a box near a corner of the frustum may pass without being seen.
bool outsideFrustum(const Mat4& viewProjection, const BoundingBox& box);

// The world-space box around a local box carried by a transform.
BoundingBox worldBounds(const BoundingBox& local, const Mat4& world);

// Distance from a point to the nearest point of a box (0 inside it), for drawing near things first;
// the largest float for non-finite input.
float distanceToBox(Vec3 point, const BoundingBox& box);

} // namespace arena::render
