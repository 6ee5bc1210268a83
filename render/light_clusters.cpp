#include "render/light_clusters.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace arena::render {

namespace {
// Farther than any view reaches, yet small enough that squares and sums stay finite: an endless
// range becomes this.
constexpr float kEndless = 1e15f;
// Slices and lights are widened by this fraction, so that neither rounding here nor the
// shader's log loses a cluster a light only touches.
constexpr float kWiden = 1e-4f;
} // namespace

LightBounds spotBounds(Vec3 position, Vec3 direction, float halfAngle, float range) {
    range = std::min(range, kEndless);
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

namespace {

struct Span {
    float lo, hi;
};

// Where a disk (lateral centre u, depth w, radius r) lies between depths d0 and d1, across the
// view: the range of lateral ÷ depth in perspective, of lateral in orthographic views. False
// when the disk misses that depth range. In perspective the extremes of that ratio over the
// convex piece lie at the ends of its chords on the two depth lines or where a line through the
// eye touches the circle, so the range is exact, not a rectangle around the whole sphere.
bool lateralSpan(float u, float w, float r, float d0, float d1, bool orthographic, Span& out) {
    if (orthographic) {
        float dz = w < d0 ? d0 - w : w > d1 ? w - d1 : 0;
        float h2 = r * r - dz * dz;
        if (h2 < 0)
            return false;
        float h = std::sqrt(h2);
        out = {u - h, u + h};
        return true;
    }
    float lo = std::numeric_limits<float>::max(), hi = -lo;
    for (float d : {d0, d1}) {
        float h2 = r * r - (d - w) * (d - w);
        if (h2 >= 0) {
            float h = std::sqrt(h2);
            lo = std::min(lo, (u - h) / d);
            hi = std::max(hi, (u + h) / d);
        }
    }
    float l2 = u * u + w * w, r2 = r * r;
    if (l2 > r2) {
        // The tangent points lie t from the eye, turned ±asin(r / L) from the centre's direction;
        // their sines and cosines here are scaled by L².
        float t = std::sqrt(l2 - r2);
        for (float side : {1.0f, -1.0f}) {
            float sine = u * t + side * w * r, cosine = w * t - side * u * r;
            float depth = t * cosine / l2;
            if (depth >= d0 && depth <= d1) {
                lo = std::min(lo, sine / cosine);
                hi = std::max(hi, sine / cosine);
            }
        }
    }
    out = {lo, hi};
    return lo <= hi;
}

// The tile under a view-space lateral value (perspective: lateral ÷ depth), clamped to the grid.
int tileOf(float value, float proj, int pixels, int count) {
    float f = (value * proj * 0.5f + 0.5f) * float(pixels) / float(ClusterGrid::kTileSize);
    if (!(f > 0)) // NaN too
        return 0;
    return f >= float(count) ? count - 1 : int(f);
}

bool offScreen(Span s, float proj) {
    return s.hi * proj < -1 || s.lo * proj > 1;
}

// A tile's extent across a slice: its edges at both depths in perspective (the far depth bounds
// the near one on one side, the near depth on the other), the edges alone in orthographic views.
Span tileExtent(float e0, float e1, float d0, float d1, bool orthographic) {
    if (orthographic)
        return {e0, e1};
    return {std::min(e0 * d0, e0 * d1), std::max(e1 * d0, e1 * d1)};
}

struct Cone {
    Vec3 apex, axis;
    float cos = 1, sin = 0, range = 0;
};

// The least of n · p over a cluster's eight corners, in two steps: the part of its column (x and
// depth) once per column, then that of each row. e: tile edges (lateral ÷ depth in perspective).
float columnPart(Vec3 n, float ex0, float ex1, float d0, float d1, bool orthographic) {
    return std::min(n.x * ex0, n.x * ex1) + (orthographic ? std::min(-n.z * d0, -n.z * d1) : -n.z);
}

float leastOverCorners(float column, Vec3 n, float ey0, float ey1, float d0, float d1, bool orthographic) {
    float sum = column + std::min(n.y * ey0, n.y * ey1);
    return orthographic ? sum : std::min(sum * d0, sum * d1);
}

// Whether a cluster lies wholly beside a spot's cone (half angle under 90°), beyond the plane
// that touches the cone on the side of the cluster's centre, or out of its range. bx, by: the
// cluster's box across. A separating plane found is left in plane, for the next cluster to try.
bool besideCone(const Cone& c, Span bx, Span by, float ex0, float ex1, float ey0, float ey1, float d0,
                float d1, bool orthographic, float slack, Vec3& plane) {
    Vec3 centre{(bx.lo + bx.hi) / 2, (by.lo + by.hi) / 2, -(d0 + d1) / 2};
    Vec3 to = centre - c.apex;
    Vec3 aside = to - c.axis * dot(to, c.axis);
    float asideLength = length(aside);
    if (asideLength > 0) {
        Vec3 n = aside * (c.cos / asideLength) - c.axis * c.sin;
        float least = leastOverCorners(columnPart(n, ex0, ex1, d0, d1, orthographic), n, ey0, ey1, d0, d1,
                                       orthographic);
        if (least - dot(n, c.apex) > slack) {
            plane = n;
            return true;
        }
    }
    // The nearest point of the cluster's box to the apex.
    float qx = std::max({bx.lo - c.apex.x, c.apex.x - bx.hi, 0.0f});
    float qy = std::max({by.lo - c.apex.y, c.apex.y - by.hi, 0.0f});
    float qz = std::max({d0 + c.apex.z, -c.apex.z - d1, 0.0f});
    return qx * qx + qy * qy + qz * qz > c.range * c.range;
}

// One column of clusters (a tile across one slice), tested row by row against a spot's cone.
// Neighbouring clusters mostly part from the cone by the same touching plane: the last one
// found is tried first.
class ConeColumn {
public:
    ConeColumn(const Cone& cone, float apexAlong, Span bx, float ex0, float ex1, float d0, float d1,
               bool orthographic, float slack)
        : cone_(cone)
        , apexAlong_(apexAlong)
        , bx_(bx)
        , ex0_(ex0)
        , ex1_(ex1)
        , d0_(d0)
        , d1_(d1)
        , orthographic_(orthographic)
        , slack_(slack)
        , behindColumn_(columnPart(-cone.axis, ex0, ex1, d0, d1, orthographic)) {}

    // Whether the cone misses the row between the edges ey0 and ey1.
    bool outside(float ey0, float ey1) {
        if (leastOverCorners(behindColumn_, -cone_.axis, ey0, ey1, d0_, d1_, orthographic_) + apexAlong_ >
            slack_)
            return true;
        if (cached_ &&
            leastOverCorners(planeColumn_, plane_, ey0, ey1, d0_, d1_, orthographic_) - planeOffset_ > slack_)
            return true;
        Vec3 found;
        Span by = tileExtent(ey0, ey1, d0_, d1_, orthographic_);
        if (!besideCone(cone_, bx_, by, ex0_, ex1_, ey0, ey1, d0_, d1_, orthographic_, slack_, found))
            return false;
        if (found != Vec3{}) {
            plane_ = found;
            planeColumn_ = columnPart(plane_, ex0_, ex1_, d0_, d1_, orthographic_);
            planeOffset_ = dot(plane_, cone_.apex);
            cached_ = true;
        }
        return true;
    }
    void forgetPlane() { cached_ = false; }

private:
    const Cone& cone_;
    float apexAlong_;
    Span bx_;
    float ex0_, ex1_, d0_, d1_;
    bool orthographic_;
    float slack_, behindColumn_;
    Vec3 plane_;
    float planeColumn_ = 0, planeOffset_ = 0;
    bool cached_ = false;
};

} // namespace

// A light as the cluster tests see it: its sphere in view space, a little larger so that
// rounding never loses a cluster it only touches, and its cone.
struct ClusterGrid::ViewLight {
    ViewLight(const ClusterView& v, const LightBounds& b) {
        centre = v.view.transformPoint(b.center);
        depth = -centre.z;
        radius = std::min(b.radius, kEndless) * (1 + kWiden) + 1e-5f;
        if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(depth) || !(radius > 0) ||
            depth + radius < v.zNear || depth - radius > v.zFar)
            return;
        inView = true;
        hasCone = b.cone;
        if (b.cone) {
            cone.apex = v.view.transformPoint(b.apex);
            cone.axis = normalize(v.view.transformVector(b.direction));
            cone.cos = std::cos(b.halfAngle);
            cone.sin = std::sin(b.halfAngle);
            cone.range = std::min(b.range, kEndless) * (1 + kWiden);
        }
        apexDistance = length(cone.apex);
        apexAlong = dot(cone.axis, cone.apex);
    }

    // False for a light wholly before the near plane or beyond the far one, or with broken bounds.
    bool inView = false;
    Vec3 centre;
    float depth = 0, radius = 0;
    bool hasCone = false;
    Cone cone;
    float apexDistance = 0, apexAlong = 0;
};

// The grid: countX × countY screen tiles of kTileSize pixels, by countZ slices of depth spaced
// evenly in log(depth). Cluster c = (slice · countY + row) · countX + column. The lighting
// shaders find a pixel's cluster the same way, then its lights through two buffers:
//
//   table: two words per cluster              indices: light numbers
//   cluster   first  count                    entry  light
//   0         0      2  ───────────────────►  0      4
//                                             1      9
//   1         2      0  (no light reaches it)
//   2         2      3  ───────────────────►  2      1
//                                             3      3
//                                             4      7
//   3         5      1  ───────────────────►  5      2
//   ...                                       ...
//
// Built in four steps: lay out the slices and tile edges; list the clusters each light
// reaches, light after light (hits, with hitsPerLight of them for each light); count the hits
// per cluster into the table and turn the counts into offsets; spread the light numbers into
// indices.
void ClusterGrid::build(const ClusterView& v, const std::vector<LightBounds>& lights, int slices) {
    layOut(v, slices);
    hits.clear();
    hitsPerLight.assign(lights.size(), 0);
    for (uint32_t li = 0; li < lights.size(); ++li) {
        const size_t before = hits.size();
        if (const ViewLight light(v, lights[li]); light.inView)
            addHits(v, light);
        hitsPerLight[li] = uint32_t(hits.size() - before);
    }
    countHits();
    spreadLights(lights.size());
}

void ClusterGrid::layOut(const ClusterView& v, int slices) {
    countX = std::max(1, (v.width + kTileSize - 1) / kTileSize);
    countY = std::max(1, (v.height + kTileSize - 1) / kTileSize);
    countZ = std::max(1, slices);
    nearestSliced = std::max(v.zNear, 0.1f);
    float zB = std::max(v.zFar, nearestSliced * 1.01f);
    sliceScale = float(countZ) / std::log(zB / nearestSliced);
    sliceBias = std::log(nearestSliced) * sliceScale;

    // Each slice's depth range, widened so that a pixel the shader's log rounds into a
    // neighbouring slice still finds its lights there.
    sliceNear.resize(size_t(countZ));
    sliceFar.resize(size_t(countZ));
    for (int s = 0; s < countZ; ++s) {
        float d0 = s == 0 ? v.zNear : std::exp((float(s) + sliceBias) / sliceScale);
        float d1 = s == countZ - 1 ? v.zFar : std::exp((float(s + 1) + sliceBias) / sliceScale);
        sliceNear[size_t(s)] =
            std::max(d0 - std::abs(d0) * kWiden, v.orthographic ? -std::numeric_limits<float>::max() : 1e-5f);
        sliceFar[size_t(s)] = d1 + std::abs(d1) * kWiden;
    }
    // Tile edges as view-space lateral ÷ depth (perspective) or lateral (orthographic).
    auto edges = [](std::vector<float>& out, int count, int pixels, float proj) {
        out.resize(size_t(count) + 1);
        for (int t = 0; t <= count; ++t)
            out[size_t(t)] = std::min(1.0f, float(t * kTileSize) / float(pixels) * 2 - 1) / proj;
    };
    edges(edgeX, countX, v.width, v.projX);
    edges(edgeY, countY, v.height, v.projY);
    widestEdge = 0;
    for (const std::vector<float>* e : {&edgeX, &edgeY})
        widestEdge = std::max({widestEdge, std::abs(e->front()), std::abs(e->back())});
}

int ClusterGrid::sliceOf(float depth) const {
    if (!(depth > nearestSliced))
        return 0;
    return std::clamp(int(std::log(depth) * sliceScale - sliceBias), 0, countZ - 1);
}

void ClusterGrid::addHits(const ClusterView& v, const ViewLight& l) {
    const int s0 = sliceOf((l.depth - l.radius) * (1 - 2 * kWiden));
    const int s1 = sliceOf((l.depth + l.radius) * (1 + 2 * kWiden));
    for (int s = s0; s <= s1; ++s)
        addSliceHits(v, l, s);
}

void ClusterGrid::addSliceHits(const ClusterView& v, const ViewLight& l, int s) {
    const bool ortho = v.orthographic;
    const Vec3 c = l.centre;
    const float r = l.radius;
    const float d0 = sliceNear[size_t(s)], d1 = sliceFar[size_t(s)];
    // Rounding room for the cone's plane tests, in proportion to the coordinates involved.
    const float coneSlack = 1e-4f * (l.apexDistance + std::abs(d1) * (1 + widestEdge)) + 1e-5f;
    Span across, up;
    if (!lateralSpan(c.x, l.depth, r, d0, d1, ortho, across) || offScreen(across, v.projX) ||
        !lateralSpan(c.y, l.depth, r, d0, d1, ortho, up) || offScreen(up, v.projY))
        return;
    const int tx0 = tileOf(across.lo, v.projX, v.width, countX);
    const int tx1 = tileOf(across.hi, v.projX, v.width, countX);
    for (int tx = tx0; tx <= tx1; ++tx) {
        // Every point of the cluster column lies at least qx aside from the centre, so only a
        // thinner disk of the sphere can reach it: its rows are fewer.
        const float ex0 = edgeX[size_t(tx)], ex1 = edgeX[size_t(tx) + 1];
        Span bx = tileExtent(ex0, ex1, d0, d1, ortho);
        float qx = std::max({bx.lo - c.x, c.x - bx.hi, 0.0f});
        float rest = r * r - qx * qx;
        if (rest < 0 || !lateralSpan(c.y, l.depth, std::sqrt(rest), d0, d1, ortho, up) ||
            offScreen(up, v.projY))
            continue;
        int ty0 = tileOf(up.lo, v.projY, v.height, countY);
        int ty1 = tileOf(up.hi, v.projY, v.height, countY);
        if (l.hasCone) {
            // The cone's cut through the column is convex, so the rows it reaches are
            // consecutive: test only from both ends inwards.
            ConeColumn column(l.cone, l.apexAlong, bx, ex0, ex1, d0, d1, ortho, coneSlack);
            while (ty0 <= ty1 && column.outside(edgeY[size_t(ty0)], edgeY[size_t(ty0) + 1]))
                ++ty0;
            column.forgetPlane();
            while (ty1 > ty0 && column.outside(edgeY[size_t(ty1)], edgeY[size_t(ty1) + 1]))
                --ty1;
        }
        for (int ty = ty0; ty <= ty1; ++ty)
            hits.push_back(uint32_t((s * countY + ty) * countX + tx));
    }
}

void ClusterGrid::countHits() {
    const int n = clusterCount();
    table.assign(size_t(n) * 2, 0);
    for (uint32_t cluster : hits)
        ++table[size_t(cluster) * 2 + 1];
    // Each offset points past its cluster's entries; spreadLights steps it down to the first.
    uint32_t end = 0;
    maxPerCluster = 0;
    for (int i = 0; i < n; ++i) {
        end += table[size_t(i) * 2 + 1];
        table[size_t(i) * 2] = end;
        maxPerCluster = std::max(maxPerCluster, table[size_t(i) * 2 + 1]);
    }
}

void ClusterGrid::spreadLights(size_t lightCount) {
    // Filled from the back, so each cluster's offset steps down to its first entry and its
    // lights stay in increasing order.
    indices.resize(hits.size());
    size_t k = hits.size();
    for (size_t li = lightCount; li-- > 0;)
        for (uint32_t j = 0; j < hitsPerLight[li]; ++j) {
            --k;
            indices[--table[size_t(hits[k]) * 2]] = uint32_t(li);
        }
    if (indices.empty())
        indices.push_back(0); // a buffer texture may not be empty
}

} // namespace arena::render
