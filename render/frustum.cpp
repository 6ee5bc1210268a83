#include "render/frustum.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace arena::render {

bool outsideFrustum(const Mat4& m, const BoundingBox& box) {
    // Each plane is the last row of the matrix plus or minus one of the others (clip space's
    // -w <= x, y, z <= w); a box is outside a plane when its corner furthest along the plane's
    // normal is behind it.
    for (int row = 0; row < 3; ++row)
        for (float sign : {1.0f, -1.0f}) {
            float a = m(3, 0) + sign * m(row, 0), b = m(3, 1) + sign * m(row, 1);
            float c = m(3, 2) + sign * m(row, 2), d = m(3, 3) + sign * m(row, 3);
            float x = a >= 0 ? box.max.x : box.min.x;
            float y = b >= 0 ? box.max.y : box.min.y;
            float z = c >= 0 ? box.max.z : box.min.z;
            if (a * x + b * y + c * z + d < 0)
                return true;
        }
    return false;
}

BoundingBox worldBounds(const BoundingBox& local, const Mat4& world) {
    BoundingBox out{world.transformPoint(local.min), world.transformPoint(local.min)};
    for (int i = 1; i < 8; ++i) {
        Vec3 p = world.transformPoint({i & 1 ? local.max.x : local.min.x, i & 2 ? local.max.y : local.min.y,
                                       i & 4 ? local.max.z : local.min.z});
        out.min = min(out.min, p);
        out.max = max(out.max, p);
    }
    return out;
}

float distanceToBox(Vec3 p, const BoundingBox& box) {
    Vec3 q{std::max(box.min.x, std::min(p.x, box.max.x)), std::max(box.min.y, std::min(p.y, box.max.y)),
           std::max(box.min.z, std::min(p.z, box.max.z))};
    float d = length(p - q);
    // Broken coordinates sort last rather than break the ordering.
    return std::isfinite(d) ? d : std::numeric_limits<float>::max();
}

} // namespace arena::render
