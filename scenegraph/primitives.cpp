/*
 * Builds primitive meshes as interleaved position, normal and texcoord floats plus per-element
 * triangle index lists in a MeshBuilder, then packs them into a Geometry. Each public function
 * first sanitises its parameters through size and segments, then asks one process-wide
 * PrimitiveCache for a prototype keyed by a shape number and up to four floats. The building
 * lambda runs only on a miss, and every call gets copy() of the stored prototype. Boxes come from
 * a grid of samples per face. Cylinder, capsule, sphere and torus sweep a profile curve about y
 * through lathe, and cap adds flat discs.
 */
#include "scenegraph/primitives.h"

#include "scenegraph/mesh_builder.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace arena {

// The returned index is the vertex count taken before the eight floats are appended, so the first
// vertex gets 0.
std::uint32_t MeshBuilder::vertex(Vec3 p, Vec3 n, Vec2 uv) {
    std::uint32_t index = vertexCount();
    data_.insert(data_.end(), {p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y});
    return index;
}

void MeshBuilder::triangle(std::size_t element, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    elements_[element].insert(elements_[element].end(), {a, b, c});
}

GeometryPtr MeshBuilder::build(GeometryShape shape) const {
    // All three sources share this one byte buffer. The copy is skipped when there is no data,
    // since an empty vector's data() may be null.
    auto bytes = std::make_shared<std::vector<std::byte>>(data_.size() * sizeof(float));
    if (!data_.empty())
        std::memcpy(bytes->data(), data_.data(), bytes->size());
    const std::size_t count = vertexCount();
    constexpr std::size_t stride = 8 * sizeof(float);
    // Each vertex is 8 floats, 32 bytes: position and normal are 3 floats at byte offsets 0 and
    // 12, texcoord is 2 floats at 24.
    std::vector<GeometrySource> sources{
        {Semantic::Vertex, bytes, count, true, 3, 4, 0, stride},
        {Semantic::Normal, bytes, count, true, 3, 4, 12, stride},
        {Semantic::Texcoord, bytes, count, true, 2, 4, 24, stride},
    };
    // 16-bit indices are enough while every index fits in 0..65535. For example, 70000 vertices
    // switch every element to 4-byte indices.
    const int width = count <= 0xFFFF ? 2 : 4;
    std::vector<GeometryElement> elements;
    for (const auto& e : elements_)
        elements.push_back(GeometryElement::fromIndices(PrimitiveType::Triangles, e, width));
    return Geometry::create(std::move(sources), std::move(elements), std::move(shape));
}

namespace {

// NaN, infinities and negative sizes (a broken document) make an empty shape, not a crash.
float size(float v) {
    return std::isfinite(v) && v > 0 ? v : 0;
}
int segments(int n, int lowest) {
    // For example, a request of 0 segments gives the lowest count, and 10000 gives 512.
    return std::clamp(n, lowest, 512);
}

// Built vertex data per parameter set. Holding a bounded number of prototypes keeps thousands
// of equal boxes on one buffer while a long session cannot grow it without limit.
class PrimitiveCache {
public:
    using Key = std::pair<int, std::array<float, 4>>;

    // The lookup holds the lock, but make() runs without it, so a slow build does not block other
    // callers. Two callers missing the same key may both build.
    template <typename Make>
    GeometryPtr get(const Key& key, Make make) {
        {
            std::lock_guard lock(mutex_);
            if (auto it = prototypes_.find(key); it != prototypes_.end())
                return it->second->copy();
        }
        GeometryPtr made = make();
        std::lock_guard lock(mutex_);
        // Reaching 4096 prototypes drops them all rather than evicting one. Later calls rebuild
        // what they need.
        if (prototypes_.size() >= 4096)
            prototypes_.clear();
        // emplace keeps an entry that another caller inserted meanwhile. This caller still
        // receives a copy of its own build.
        prototypes_.emplace(key, made);
        return made->copy();
    }

private:
    std::mutex mutex_;
    // The key's first member is the shape (box 0 through plane 5). The map orders keys
    // lexicographically, which works because size() has already turned NaN parameters into 0.
    std::map<Key, GeometryPtr> prototypes_;
};

// The function-local static is built once, on first use, even when threads race to it.
PrimitiveCache& cache() {
    static PrimitiveCache instance;
    return instance;
}

// One face of a box: its outward axis and the axes that run right and up in its texture.
struct Face {
    Vec3 normal, right, up;
};
// For every face, right × up equals normal (front: x × y = z; right: −z × y = x). A grid laid out
// right and up therefore winds counter-clockwise seen from outside.
constexpr Face kFaces[6] = {
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   // front
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  // right
    {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}, // back
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  // left
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  // top
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},  // bottom
};

float along(Vec3 v, Vec3 axis) {
    return dot(v, axis);
}
float absAlong(Vec3 half, Vec3 axis) {
    return std::fabs(dot(half, axis));
}

// Samples across one face axis: where the sample's centre sits on the inner (unrounded) box and
// the tangent of its normal's lean towards the edge. Each face owns the half of every rounded
// edge nearest to it (up to 45°), so neighbouring faces meet on shared vertex positions.
struct Sample {
    float centre, lean;
};

// Rounded with inner 2: leans −1 (tan 45°) and −0.414 (tan 22.5°) at −2, a flat sample at −2 and
// one at +2, then +0.414 and +1 at +2, six samples in all. Unrounded, only the two flat samples
// remain.
std::vector<Sample> samples(float inner, bool rounded) {
    constexpr int perHalfEdge = 2;
    std::vector<Sample> out;
    if (rounded)
        for (int k = perHalfEdge; k >= 1; --k)
            out.push_back({-inner, -std::tan(k * kPi / 4 / perHalfEdge)});
    out.push_back({-inner, 0});
    // On a rounded axis whose inner extent is 0, the two flat samples would coincide, so only one
    // is kept.
    if (inner > 0 || !rounded)
        out.push_back({inner, 0});
    if (rounded)
        for (int k = 1; k <= perHalfEdge; ++k)
            out.push_back({inner, std::tan(k * kPi / 4 / perHalfEdge)});
    return out;
}

GeometryPtr makeBox(float w, float h, float l, float r) {
    MeshBuilder mesh(6);
    const Vec3 half{w / 2, h / 2, l / 2};
    // r is at most half the smallest size, so every component of inner is zero or positive.
    const Vec3 inner = half - Vec3{r, r, r};
    const bool rounded = r > 0;
    for (int f = 0; f < 6; ++f) {
        const Face& face = kFaces[f];
        // These are the face's outer half extents, which map the face onto the unit texture
        // square.
        const float hr = absAlong(half, face.right), hu = absAlong(half, face.up);
        const auto across = samples(absAlong(inner, face.right), rounded);
        const auto upward = samples(absAlong(inner, face.up), rounded);
        const float depth = absAlong(inner, face.normal);
        const std::uint32_t first = mesh.vertexCount();
        for (const Sample& su : upward)
            for (const Sample& sr : across) {
                // A lean of 1 tilts the normal 45° towards the edge. Pushing out by r along that
                // normal from the inner box puts p on the rounded surface, and with r 0 p stays on
                // the flat face.
                Vec3 n = normalize(face.normal + face.right * sr.lean + face.up * su.lean);
                Vec3 p = face.normal * depth + face.right * sr.centre + face.up * su.centre + n * r;
                // u maps −hr..hr onto 0..1, and v is flipped so the face's top edge is v 0. A face
                // with no extent on an axis gets 0.5.
                Vec2 uv{hr > 0 ? (along(p, face.right) + hr) / (2 * hr) : 0.5f,
                        hu > 0 ? 1 - (along(p, face.up) + hu) / (2 * hu) : 0.5f};
                mesh.vertex(p, n, uv);
            }
        const auto columns = static_cast<std::uint32_t>(across.size());
        // Vertex a is column i of row j and c is the same column one row up. Each grid cell
        // becomes two triangles sharing the diagonal from a to c + 1.
        for (std::uint32_t j = 0; j + 1 < upward.size(); ++j)
            for (std::uint32_t i = 0; i + 1 < columns; ++i) {
                std::uint32_t a = first + j * columns + i;
                std::uint32_t c = a + columns;
                mesh.triangle(f, a, a + 1, c + 1);
                mesh.triangle(f, a, c + 1, c);
            }
    }
    return mesh.build(BoxShape{w, h, l, r});
}

// A profile curve (radius from the axis, height, outward normal in that plane, v) turned about
// the y axis. Profiles run from top to bottom along the outside, so triangles face outwards.
struct ProfilePoint {
    float radius, y, normalRadius, normalY, v;
};

// Each profile point gives a ring of n + 1 vertices, and consecutive rings are joined by quads
// split into two triangles.
void lathe(MeshBuilder& mesh, std::size_t element, const std::vector<ProfilePoint>& profile, int n) {
    const std::uint32_t first = mesh.vertexCount();
    const auto ring = static_cast<std::uint32_t>(n + 1); // the seam is doubled for its texcoords
    for (const ProfilePoint& q : profile)
        for (int k = 0; k <= n; ++k) {
            float a = 2 * kPi * static_cast<float>(k) / static_cast<float>(n);
            float s = std::sin(a), c = std::cos(a);
            mesh.vertex({q.radius * s, q.y, q.radius * c},
                        normalize({q.normalRadius * s, q.normalY, q.normalRadius * c}),
                        {static_cast<float>(k) / static_cast<float>(n), q.v});
        }
    for (std::uint32_t j = 0; j + 1 < profile.size(); ++j)
        for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(n); ++k) {
            std::uint32_t top = first + j * ring + k, bottom = top + ring;
            // The triangle holding two vertices of the lower ring collapses when that ring sits on
            // the axis, so it is skipped there, and likewise the upper-ring triangle above.
            if (profile[j + 1].radius > 0)
                mesh.triangle(element, bottom, bottom + 1, top + 1);
            if (profile[j].radius > 0)
                mesh.triangle(element, bottom, top + 1, top);
        }
}

void cap(MeshBuilder& mesh, std::size_t element, float radius, float y, int n) {
    // A cap at y ≥ 0 faces +y, one below faces −y. Its winding and the sign of v flip with it, so
    // each disc winds counter-clockwise and its texture is unmirrored seen from outside.
    const float up = y >= 0 ? 1.0f : -1.0f;
    // The centre vertex comes first, followed by n + 1 rim vertices, so rim vertex k is centre + 1
    // + k.
    const std::uint32_t centre = mesh.vertex({0, y, 0}, {0, up, 0}, {0.5f, 0.5f});
    for (int k = 0; k <= n; ++k) {
        float a = 2 * kPi * static_cast<float>(k) / static_cast<float>(n);
        float s = std::sin(a), c = std::cos(a);
        mesh.vertex({radius * s, y, radius * c}, {0, up, 0}, {0.5f + 0.5f * s, 0.5f + 0.5f * c * up});
    }
    for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(n); ++k) {
        if (up > 0)
            mesh.triangle(element, centre, centre + 1 + k, centre + 2 + k);
        else
            mesh.triangle(element, centre, centre + 2 + k, centre + 1 + k);
    }
}

} // namespace

GeometryPtr box(float width, float height, float length, float chamferRadius) {
    float w = size(width), h = size(height), l = size(length);
    // For example, box(2, 4, 6, 5) clamps the chamfer to 1, half the smallest size.
    float r = std::min(size(chamferRadius), std::min({w, h, l}) / 2);
    return cache().get({0, {w, h, l, r}}, [&] { return makeBox(w, h, l, r); });
}

GeometryPtr cylinder(float radius, float height, int radialSegments) {
    float r = size(radius), h = size(height);
    int n = segments(radialSegments, 3);
    return cache().get({1, {r, h, float(n), 0}}, [&] {
        MeshBuilder mesh(3);
        // Both side points have the purely radial normal (1, 0). v runs from 0 at the top rim to 1
        // at the bottom rim, and elements 1 and 2 receive the top and bottom caps.
        lathe(mesh, 0, {{r, h / 2, 1, 0, 0}, {r, -h / 2, 1, 0, 1}}, n);
        cap(mesh, 1, r, h / 2, n);
        cap(mesh, 2, r, -h / 2, n);
        return mesh.build(CylinderShape{r, h, n});
    });
}

GeometryPtr capsule(float capRadius, float height, int radialSegments) {
    // Forcing h to at least 2r keeps the straight body length h − 2r zero or positive.
    float r = size(capRadius), h = std::max(size(height), 2 * size(capRadius));
    int n = segments(radialSegments, 3);
    return cache().get({2, {r, h, float(n), 0}}, [&] {
        // Each hemisphere gets a quarter of the radial count, at least 2. With 48 segments, each
        // hemisphere has 12 steps.
        const int quarter = std::max(2, n / 4);
        const float body = h / 2 - r;
        std::vector<ProfilePoint> profile;
        for (int hemisphere = 0; hemisphere < 2; ++hemisphere)
            for (int j = 0; j <= quarter; ++j) {
                // phi runs from 0 at the top pole, through π/2 at both equators, to π at the
                // bottom pole. The two points at π/2 bound the straight body between them.
                float phi =
                    kPi / 2 * (static_cast<float>(hemisphere * quarter + j) / static_cast<float>(quarter));
                float s = std::sin(phi), c = std::cos(phi);
                float y = (hemisphere == 0 ? body : -body) + r * c;
                // The bottom pole's radius is set to exactly 0, because sin(π) in float is not 0.
                // lathe tests that radius to skip the collapsed triangles.
                profile.push_back({j == quarter && hemisphere == 1 ? 0 : r * s, y, s, c, 0});
            }
        for (ProfilePoint& q : profile)
            q.v = h > 0 ? (h / 2 - q.y) / h : 0;
        MeshBuilder mesh(1);
        lathe(mesh, 0, profile, n);
        return mesh.build(CapsuleShape{r, h});
    });
}

GeometryPtr sphere(float radius, int segmentCount) {
    float r = size(radius);
    int n = segments(segmentCount, 3);
    return cache().get({3, {r, float(n), 0, 0}}, [&] {
        // With 48 segments there are 24 rings of latitude, and never fewer than 2.
        const int rings = std::max(2, n / 2);
        std::vector<ProfilePoint> profile;
        for (int j = 0; j <= rings; ++j) {
            float phi = kPi * static_cast<float>(j) / static_cast<float>(rings);
            // sin(0) is already 0 at the top pole. The bottom pole is forced to 0 so lathe sees a
            // radius of exactly 0.
            float s = j == rings ? 0 : std::sin(phi), c = std::cos(phi);
            profile.push_back({r * s, r * c, s, c, static_cast<float>(j) / static_cast<float>(rings)});
        }
        MeshBuilder mesh(1);
        lathe(mesh, 0, profile, n);
        return mesh.build(SphereShape{r, n});
    });
}

GeometryPtr torus(float ringRadius, float pipeRadius, int ringSegments, int pipeSegments) {
    float ring = size(ringRadius), pipe = size(pipeRadius);
    int n = segments(ringSegments, 3), m = segments(pipeSegments, 3);
    return cache().get({4, {ring, pipe, float(n), float(m)}}, [&] {
        std::vector<ProfilePoint> profile;
        for (int j = 0; j <= m; ++j) {
            float t = static_cast<float>(j) / static_cast<float>(m);
            // phi goes from π/2 to −3π/2: from the top of the pipe, down its outside, and back up
            // its inside. With m 24, t steps by 1/24.
            float phi = kPi / 2 - 2 * kPi * t; // down the outside, back up the inside
            float c = std::cos(phi), s = std::sin(phi);
            // A pipe wider than the ring would give negative radii, so they are clamped to the
            // axis.
            profile.push_back({std::max(ring + pipe * c, 0.0f), pipe * s, c, s, t});
        }
        MeshBuilder mesh(1);
        lathe(mesh, 0, profile, n);
        return mesh.build(TorusShape{ring, pipe});
    });
}

GeometryPtr plane(float width, float height) {
    float w = size(width), h = size(height);
    return cache().get({5, {w, h, 0, 0}}, [&] {
        MeshBuilder mesh(1);
        const Vec3 n{0, 0, 1};
        // v is 1 at the bottom edge and 0 at the top, so the image's top-left corner lands at the
        // plane's top left.
        mesh.vertex({-w / 2, -h / 2, 0}, n, {0, 1});
        mesh.vertex({w / 2, -h / 2, 0}, n, {1, 1});
        mesh.vertex({w / 2, h / 2, 0}, n, {1, 0});
        mesh.vertex({-w / 2, h / 2, 0}, n, {0, 0});
        mesh.triangle(0, 0, 1, 2);
        mesh.triangle(0, 0, 2, 3);
        return mesh.build(PlaneShape{w, h});
    });
}

} // namespace arena
