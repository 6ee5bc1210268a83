#include "render/light_clusters.h"

#include <algorithm>
#include <cmath>

namespace arena::render {

LightBounds spotBounds(Vec3 position, Vec3 direction, float halfAngle, float range) {
    LightBounds b = sphereBounds(position, range);
    if (halfAngle >= kPi / 2)
        return b;
    float c = std::cos(halfAngle);
    if (halfAngle > kPi / 4) {
        b.center = position + direction * (range * c);
        b.radius = range * std::sin(halfAngle);
    } else {
        b.radius = range / (2 * c);
        b.center = position + direction * b.radius;
    }
    b.cone = true;
    b.apex = position;
    b.direction = direction;
    b.halfAngle = halfAngle;
    b.range = range;
    return b;
}

void ClusterGrid::build(const ClusterView& v, const std::vector<LightBounds>& lights) {
    countX = std::max(1, (v.width + kTileSize - 1) / kTileSize);
    countY = std::max(1, (v.height + kTileSize - 1) / kTileSize);
    countZ = kSlices;
    float zA = std::max(v.zNear, 0.1f);
    float zB = std::max(v.zFar, zA * 1.01f);
    sliceScale = float(countZ) / std::log(zB / zA);
    sliceBias = std::log(zA) * sliceScale;

    auto sliceDepth = [&](int s) { return s <= 0 ? 0.0f : std::exp((float(s) + sliceBias) / sliceScale); };
    auto tileNdc = [&](int t, int pixels) {
        return std::min(1.0f, float(t * kTileSize) / float(pixels) * 2 - 1);
    };
    // View-space extent of an NDC coordinate at a depth.
    auto extent = [&](float ndc, float depth, float proj) {
        return v.orthographic ? ndc / proj : ndc * depth / proj;
    };

    const int n = clusterCount();
    // (cluster, light) pairs, lights in increasing order, grouped by cluster at the end: one
    // allocation instead of one list per cluster.
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t li = 0; li < lights.size(); ++li) {
        const LightBounds& b = lights[li];
        Vec3 c = v.view.transformPoint(b.center);
        float depth = -c.z;
        float r = b.radius;
        Vec3 apex = v.view.transformPoint(b.apex);
        Vec3 axis = normalize(v.view.transformVector(b.direction));
        float coneCos = std::cos(b.halfAngle), coneSin = std::sin(b.halfAngle);
        if (depth + r < v.zNear || depth - r > v.zFar)
            continue;
        auto sliceOf = [&](float d) {
            if (d <= zA)
                return 0;
            return std::clamp(int(std::log(d) * sliceScale - sliceBias), 0, countZ - 1);
        };
        int s0 = sliceOf(depth - r), s1 = sliceOf(depth + r);
        // Screen rectangle of the sphere, conservatively; a sphere around the eye covers it all.
        int x0 = 0, x1 = countX - 1, y0 = 0, y1 = countY - 1;
        float nearest = depth - r;
        if (v.orthographic || nearest > 1e-3f) {
            float dz = v.orthographic ? 1 : nearest;
            float minX = v.orthographic ? (c.x - r) * v.projX
                                        : std::min((c.x - r) / dz, (c.x - r) / (depth + r)) * v.projX;
            float maxX = v.orthographic ? (c.x + r) * v.projX
                                        : std::max((c.x + r) / dz, (c.x + r) / (depth + r)) * v.projX;
            float minY = v.orthographic ? (c.y - r) * v.projY
                                        : std::min((c.y - r) / dz, (c.y - r) / (depth + r)) * v.projY;
            float maxY = v.orthographic ? (c.y + r) * v.projY
                                        : std::max((c.y + r) / dz, (c.y + r) / (depth + r)) * v.projY;
            if (maxX < -1 || minX > 1 || maxY < -1 || minY > 1)
                continue;
            auto tileOf = [&](float ndc, int pixels, int count) {
                return std::clamp(int((ndc * 0.5f + 0.5f) * float(pixels) / kTileSize), 0, count - 1);
            };
            x0 = tileOf(minX, v.width, countX);
            x1 = tileOf(maxX, v.width, countX);
            y0 = tileOf(minY, v.height, countY);
            y1 = tileOf(maxY, v.height, countY);
        }
        for (int s = s0; s <= s1; ++s) {
            float d0 = s == 0 ? v.zNear : sliceDepth(s);
            float d1 = s == countZ - 1 ? v.zFar : sliceDepth(s + 1);
            for (int ty = y0; ty <= y1; ++ty) {
                float ny0 = tileNdc(ty, v.height), ny1 = tileNdc(ty + 1, v.height);
                for (int tx = x0; tx <= x1; ++tx) {
                    float nx0 = tileNdc(tx, v.width), nx1 = tileNdc(tx + 1, v.width);
                    // Cluster box in view space: the tile's extent at its far depth bounds the near one.
                    float ex[4] = {extent(nx0, d0, v.projX), extent(nx0, d1, v.projX),
                                   extent(nx1, d0, v.projX), extent(nx1, d1, v.projX)};
                    float ey[4] = {extent(ny0, d0, v.projY), extent(ny0, d1, v.projY),
                                   extent(ny1, d0, v.projY), extent(ny1, d1, v.projY)};
                    float bx0 = *std::min_element(ex, ex + 4), bx1 = *std::max_element(ex, ex + 4);
                    float by0 = *std::min_element(ey, ey + 4), by1 = *std::max_element(ey, ey + 4);
                    float qx = std::clamp(c.x, bx0, bx1) - c.x;
                    float qy = std::clamp(c.y, by0, by1) - c.y;
                    float qz = std::clamp(depth, d0, d1) - depth;
                    if (qx * qx + qy * qy + qz * qz > r * r)
                        continue;
                    if (b.cone) {
                        // Cone against the cluster's bounding sphere.
                        Vec3 centre{(bx0 + bx1) / 2, (by0 + by1) / 2, -(d0 + d1) / 2};
                        float rs = length(Vec3{bx1 - bx0, by1 - by0, d1 - d0}) / 2;
                        Vec3 to = centre - apex;
                        float along = dot(to, axis);
                        float across = std::sqrt(std::max(dot(to, to) - along * along, 0.0f));
                        if (coneCos * across - along * coneSin > rs || along > rs + b.range || along < -rs)
                            continue;
                    }
                    pairs.emplace_back(uint32_t((s * countY + ty) * countX + tx), li);
                }
            }
        }
    }

    table.assign(size_t(n) * 2, 0);
    for (const auto& [cluster, light] : pairs)
        ++table[size_t(cluster) * 2 + 1];
    uint32_t first = 0;
    maxPerCluster = 0;
    for (int i = 0; i < n; ++i) {
        table[size_t(i) * 2] = first;
        first += table[size_t(i) * 2 + 1];
        maxPerCluster = std::max(maxPerCluster, table[size_t(i) * 2 + 1]);
    }
    indices.assign(pairs.size(), 0);
    std::vector<uint32_t> filled(size_t(n), 0);
    for (const auto& [cluster, light] : pairs)
        indices[table[size_t(cluster) * 2] + filled[cluster]++] = light;
    if (indices.empty())
        indices.push_back(0); // a buffer texture may not be empty
}

} // namespace arena::render
