// The renderer's CPU side: light clusters, static batching and geometry conversion. No display.

#include "render/frame_content.h"
#include "render/frustum.h"
#include "render/light_clusters.h"
#include "render/mesh_data.h"
#include "scenegraph/primitives.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>
#include <set>

namespace arena::render {
namespace {

// The cluster the lighting shader looks in for a world point, or -1 when the view does not
// show it.
long clusterOf(const ClusterGrid& grid, const ClusterView& v, const Mat4& projection, Vec3 world) {
    Vec3 p = v.view.transformPoint(world);
    float depth = -p.z;
    Vec4 clip = projection * Vec4(p, 1);
    float nx = clip.x / clip.w, ny = clip.y / clip.w;
    if (!(depth >= v.zNear && depth <= v.zFar && std::abs(nx) < 1 && std::abs(ny) < 1))
        return -1;
    int tx =
        std::clamp(int((nx * 0.5f + 0.5f) * float(v.width) / ClusterGrid::kTileSize), 0, grid.countX - 1);
    int ty =
        std::clamp(int((ny * 0.5f + 0.5f) * float(v.height) / ClusterGrid::kTileSize), 0, grid.countY - 1);
    int s = std::clamp(int(std::log(depth) * grid.sliceScale - grid.sliceBias), 0, grid.countZ - 1);
    return long((s * grid.countY + ty) * grid.countX + tx);
}

bool listed(const ClusterGrid& grid, long cluster, std::uint32_t light) {
    auto first = grid.indices.begin() + grid.table[std::size_t(cluster) * 2];
    auto last = first + grid.table[std::size_t(cluster) * 2 + 1];
    return std::find(first, last, light) != last;
}

Vec3 randomDirection(std::mt19937& rng) {
    std::normal_distribution<float> normal;
    Vec3 d;
    while (length(d) < 1e-3f)
        d = Vec3{normal(rng), normal(rng), normal(rng)};
    return normalize(d);
}

// A point the light reaches; on its boundary or close inside it half of the time, where a tight
// assignment goes wrong first.
Vec3 pointInReach(const LightBounds& b, std::mt19937& rng) {
    std::uniform_real_distribution<float> unit(0, 1);
    bool edge = unit(rng) < 0.5f;
    if (!b.cone)
        return b.center + randomDirection(rng) * (b.radius * (edge ? 0.998f : unit(rng)));
    Vec3 side = normalize(cross(b.direction, randomDirection(rng)));
    float angle = b.halfAngle * 0.998f * (edge && unit(rng) < 0.5f ? 1 : unit(rng));
    float along = b.range * 0.998f * (edge && unit(rng) < 0.5f ? 1 : unit(rng));
    return b.apex + (b.direction * std::cos(angle) + side * std::sin(angle)) * along;
}

// Random lights, and ones around, at and behind the eye that the view cuts into.
std::vector<LightBounds> testLights(const ClusterView& v, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<LightBounds> lights;
    for (int i = 0; i < 40; ++i) {
        Vec3 at{unit(rng) * 60 - 30, unit(rng) * 10, unit(rng) * -60};
        float range = 0.5f + unit(rng) * 20;
        if (i % 2)
            lights.push_back(sphereBounds(at, range));
        else
            lights.push_back(spotBounds(at, normalize(Vec3{unit(rng) - 0.5f, -1, unit(rng) - 0.5f}),
                                        radians(5 + unit(rng) * 80), range));
    }
    Mat4 eyeToWorld = v.view.inverse();
    Vec3 eye = eyeToWorld.translationPart(), forward = normalize(eyeToWorld.transformVector({0, 0, -1}));
    Vec3 right = normalize(eyeToWorld.transformVector({1, 0, 0}));
    lights.push_back(sphereBounds(eye, 3));
    lights.push_back(sphereBounds(eye + forward * 0.6f + right * 0.4f, 0.7f));
    lights.push_back(spotBounds(eye + forward * 8, -forward, radians(30), 12));
    lights.push_back(spotBounds(eye - forward * 2, normalize(forward + right * 0.3f), radians(20), 30));
    lights.push_back(spotBounds(eye + forward * 15 - right * 20, right, radians(3), 40));
    lights.push_back(spotBounds(eye + forward * 20, normalize(forward * -0.2f - right), radians(70), 25));
    lights.push_back(sphereBounds(eye + forward * 50, 1e6f)); // a light without an end of range
    return lights;
}

// Every point that a light reaches and the view shows must find the light in its cluster.
void expectClustersCoverLights(const ClusterView& v, const Mat4& projection, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<LightBounds> lights = testLights(v, seed);
    auto reaches = [&](const LightBounds& b, Vec3 p) {
        if (!b.cone)
            return length(p - b.center) < b.radius * 0.999f;
        Vec3 d = p - b.apex;
        return length(d) < b.range * 0.999f && dot(normalize(d), b.direction) > std::cos(b.halfAngle) + 1e-4f;
    };
    Mat4 inverse = (projection * v.view).inverse();
    for (int slices : {ClusterGrid::kSlices, 24, 64}) {
        SCOPED_TRACE(slices);
        ClusterGrid grid;
        grid.build(v, lights, slices);
        ASSERT_EQ(grid.countZ, slices);
        ASSERT_EQ(grid.table.size(), std::size_t(grid.clusterCount()) * 2);
        for (int i = 0; i < 4000; ++i) {
            float nx = unit(rng) * 2 - 1, ny = unit(rng) * 2 - 1;
            float depth = v.zNear + unit(rng) * unit(rng) * (v.zFar - v.zNear);
            // A point at that view depth under the pixel.
            Vec4 clip = projection * Vec4(0, 0, -depth, 1);
            Vec4 p = inverse * Vec4(nx, ny, clip.z / clip.w, 1);
            Vec3 world = p.xyz() / p.w;
            ASSERT_NEAR(-v.view.transformPoint(world).z, depth, 1e-2f * depth);
            long cluster = clusterOf(grid, v, projection, world);
            if (cluster < 0)
                continue;
            for (std::uint32_t li = 0; li < lights.size(); ++li) {
                if (reaches(lights[li], world)) {
                    ASSERT_TRUE(listed(grid, cluster, li)) << "light " << li << " missing at depth " << depth;
                }
            }
        }
        int seen = 0;
        for (std::uint32_t li = 0; li < lights.size(); ++li) {
            for (int i = 0; i < 300; ++i) {
                Vec3 world = pointInReach(lights[li], rng);
                long cluster = clusterOf(grid, v, projection, world);
                if (cluster < 0)
                    continue;
                ++seen;
                ASSERT_TRUE(listed(grid, cluster, li))
                    << "light " << li << " missing at view point " << v.view.transformPoint(world).x << ' '
                    << v.view.transformPoint(world).y << ' ' << v.view.transformPoint(world).z;
            }
        }
        EXPECT_GT(seen, 2000); // most of the lights are in view
    }
}

ClusterView viewOf(const Mat4& view, const Mat4& projection, float zNear, float zFar, int width = 1085,
                   int height = 748) {
    ClusterView v;
    v.view = view;
    v.width = width;
    v.height = height;
    v.zNear = zNear;
    v.zFar = zFar;
    v.projX = projection(0, 0);
    v.projY = projection(1, 1);
    return v;
}

// The eye at the origin looking down −z: view space is world space.
const Mat4 kAlongZ = Mat4::lookAtView({0, 0, 0}, {0, 0, -1}, {0, 1, 0});

TEST(LightClusters, EveryLitPointFindsItsLightsInPerspectiveAndOrthographicViews) {
    Mat4 view = Mat4::lookAtView({0, 2, 5}, {0, 1, -20}, {0, 1, 0});
    Mat4 perspective = Mat4::perspective(70, 1085.0f / 748, 0.05f, 180);
    expectClustersCoverLights(viewOf(view, perspective, 0.05f, 180), perspective, 1);
    // Looking down across the lights from above, as the editor's orbit does.
    Mat4 above = Mat4::lookAtView({-25, 30, 20}, {5, 0, -30}, {0, 1, 0});
    Mat4 wide = Mat4::perspective(100, 1085.0f / 748, 0.1f, 200);
    expectClustersCoverLights(viewOf(above, wide, 0.1f, 200), wide, 3);

    Mat4 orthographic = Mat4::orthographic(-30 * 1.45f, 30 * 1.45f, -30, 30, 1, 400);
    ClusterView v = viewOf(view, orthographic, 1, 400);
    v.orthographic = true;
    expectClustersCoverLights(v, orthographic, 2);
}

TEST(LightClusters, SmallLightsStayInFewClustersAndLightsBehindTheEyeInNone) {
    ClusterView v = viewOf(kAlongZ, Mat4::perspective(60, 1, 0.1f, 100), 0.1f, 100, 640, 640);
    ClusterGrid grid;
    grid.build(v, {sphereBounds({0, 0, -20}, 1), sphereBounds({0, 0, 30}, 5)});
    std::size_t listed = 0;
    for (int c = 0; c < grid.clusterCount(); ++c)
        listed += grid.table[std::size_t(c) * 2 + 1];
    EXPECT_GT(listed, 0u);
    EXPECT_LE(listed, 12u);
    EXPECT_EQ(grid.maxPerCluster, 1u);
    EXPECT_EQ(std::count(grid.indices.begin(), grid.indices.end(), 1u), 0);
}

// A luminaire's spot points down: the clusters above it, where the ceiling is, must not pay for it.
TEST(LightClusters, ADownwardSpotStaysOutOfEveryClusterAboveIt) {
    ClusterView v = viewOf(kAlongZ, Mat4::perspective(68, 1085.0f / 748, 0.05f, 200), 0.05f, 200);
    const float apexHeight = 3;
    ClusterGrid grid;
    grid.build(v, {spotBounds({2, apexHeight, -20}, {0, -1, 0}, radians(57.5f), 23)});
    int listing = 0;
    for (int s = 0; s < grid.countZ; ++s) {
        float d0 = s == 0 ? v.zNear : std::exp((float(s) + grid.sliceBias) / grid.sliceScale);
        float d1 = std::exp((float(s + 1) + grid.sliceBias) / grid.sliceScale);
        for (int ty = 0; ty < grid.countY; ++ty) {
            // The lowest point of the cluster's rows, at its near or far depth.
            float ndc = float(ty * ClusterGrid::kTileSize) / float(v.height) * 2 - 1;
            float lowest = std::min(ndc * d0, ndc * d1) / v.projY;
            for (int tx = 0; tx < grid.countX; ++tx) {
                if (!listed(grid, (s * grid.countY + ty) * grid.countX + tx, 0))
                    continue;
                ++listing;
                EXPECT_LT(lowest, apexHeight) << "slice " << s << " row " << ty;
            }
        }
    }
    EXPECT_GT(listing, 100);
}

TEST(LightClusters, AnEndlessLightReachesEveryClusterAndABrokenOneNone) {
    Mat4 p = Mat4::perspective(60, 1.5f, 0.1f, 100);
    ClusterView v = viewOf(kAlongZ, p, 0.1f, 100, 300, 200);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    ClusterGrid grid;
    grid.build(v, {sphereBounds({0, 0, -5}, inf), sphereBounds({nan, 0, -5}, 3),
                   sphereBounds({0, 0, -5}, nan), spotBounds({0, 2, -5}, {0, -1, 0}, radians(30), inf)});
    for (int c = 0; c < grid.clusterCount(); ++c)
        ASSERT_TRUE(listed(grid, c, 0)) << c;
    EXPECT_EQ(std::count(grid.indices.begin(), grid.indices.end(), 1u), 0);
    EXPECT_EQ(std::count(grid.indices.begin(), grid.indices.end(), 2u), 0);
    EXPECT_TRUE(listed(grid, clusterOf(grid, v, p, {0, -3, -6}), 3));
    EXPECT_TRUE(listed(grid, clusterOf(grid, v, p, {0, -4, -8}), 3));
}

TEST(LightClusters, SpotBoundsHoldTheWholeCone) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0, 1);
    for (float halfDegrees : {10.0f, 44.0f, 57.5f, 80.0f, 95.0f}) {
        float half = radians(halfDegrees);
        Vec3 pos{1, 5, 2}, dir = normalize(Vec3{0.2f, -1, 0.1f});
        LightBounds b = spotBounds(pos, dir, half, 9);
        for (int i = 0; i < 2000; ++i) {
            Vec3 q =
                normalize(Vec3{unit(rng) * 2 - 1, unit(rng) * 2 - 1, unit(rng) * 2 - 1}) * (unit(rng) * 9);
            if (dot(normalize(q), dir) < std::cos(half))
                continue;
            EXPECT_LE(length(pos + q - b.center), b.radius * 1.0001f) << halfDegrees;
        }
    }
}

struct BatchFixture {
    NodePtr root = Node::create();
    std::vector<StaticBatches::Candidate> visible() const {
        std::vector<StaticBatches::Candidate> out;
        root->enumerateChildNodes([&](Node& n) {
            if (n.geometry() && !n.isHiddenInTree())
                out.push_back({&n, n.worldTransform()});
        });
        return out;
    }
    NodePtr add(GeometryPtr g, const MaterialPtr& m, Vec3 at) {
        g->setMaterial(m);
        NodePtr n = Node::create(std::move(g));
        n->setPosition(at);
        root->addChild(n);
        return n;
    }
};

MaterialPtr colour(std::uint32_t rgb) {
    MaterialPtr m = Material::create();
    m->diffuse.setColor(rgb);
    return m;
}

TEST(StaticBatches, MergesByAppearanceWithTintsInTheVertexColours) {
    BatchFixture f;
    MaterialPtr grey = colour(0x808080);
    for (int i = 0; i < 12; ++i)
        f.add(box(1, 1, 1, 0.05f), grey, {float(i), 0, 0});
    // Equal-looking copies (the finish tint of a prop) join the same batch.
    MaterialPtr tinted = grey->copy();
    tinted->multiply.setColor(QColor::fromRgbF(0.9f, 0.9f, 0.9f));
    f.add(box(1, 1, 1, 0.05f), tinted, {0, 2, 0});
    f.add(sphere(0.5f, 12), colour(0xFF0000), {0, 4, 0});

    StaticBatches batches;
    auto loose = batches.update(f.visible());
    EXPECT_TRUE(loose.empty());
    ASSERT_EQ(batches.groups().size(), 2u);
    std::set<int> greys;
    for (const Vertex& v : batches.mesh().vertices)
        greys.insert(v.color[0]);
    ASSERT_EQ(greys.size(), 2u);         // white for the plain ones, the tint's linear value for the copy
    EXPECT_NEAR(*greys.begin(), 201, 2); // 0.9 in sRGB is 0.787 linear

    // World space: the batch spans where the boxes stand.
    float maxX = -1e9f;
    for (const Vertex& v : batches.mesh().vertices)
        maxX = std::max(maxX, v.position[0]);
    EXPECT_NEAR(maxX, 11.5f, 1e-4f);
}

TEST(StaticBatches, SplitsIntoPatchesOfFloorThatEachDrawAsOneRange) {
    BatchFixture f;
    MaterialPtr grey = colour(0x808080), red = colour(0xFF0000);
    for (int i = 0; i < 50; ++i)
        f.add(box(1, 1, 1, 0), i % 2 ? grey : red, {float(i), 0, float(i % 3)});
    // A node belongs to the patch of its centre, even when it reaches into the next.
    f.add(box(40, 0.1f, 1, 0), grey, {10, 0, 0});
    StaticBatches batches;
    batches.update(f.visible());

    const float cell = StaticBatches::kCellSize;
    ASSERT_EQ(batches.cells().size(), 4u); // x from -0.5 to 49.5 with 16 m patches
    ASSERT_EQ(batches.groups().size(), 8u);
    std::uint32_t next = 0;
    std::size_t g = 0;
    for (const BatchCell& c : batches.cells()) {
        EXPECT_EQ(c.first, next); // the patches tile the index buffer in order
        EXPECT_EQ(c.firstGroup, g);
        next = c.first + c.count;
        std::uint32_t inCell = 0;
        for (; g < batches.groups().size() && batches.groups()[g].first < next; ++g) {
            const BatchGroup& group = batches.groups()[g];
            inCell += group.count;
            EXPECT_GE(group.bounds.min.x, c.bounds.min.x);
            EXPECT_LE(group.bounds.max.x, c.bounds.max.x);
        }
        EXPECT_EQ(inCell, c.count);
        EXPECT_EQ(g, c.firstGroup + c.groupCount);
    }
    EXPECT_EQ(next, batches.mesh().indices.size());
    // The long slab centred at x = 10 lies in the first patch and widens its bounds.
    EXPECT_NEAR(batches.cells()[0].bounds.max.x, 30, 1e-4f);
    EXPECT_NEAR(batches.cells()[1].bounds.min.x, cell - 0.5f, 1e-4f);
}

TEST(StaticBatches, StillSceneIsNotRebuiltAndMovingNodesLeaveTheBatches) {
    BatchFixture f;
    MaterialPtr grey = colour(0x808080);
    std::vector<NodePtr> nodes;
    for (int i = 0; i < 10; ++i)
        nodes.push_back(f.add(box(1, 1, 1), grey, {float(i) * 2, 0, 0}));
    StaticBatches batches;
    batches.update(f.visible());
    std::uint64_t version = batches.version();
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_TRUE(batches.update(f.visible()).empty());
    EXPECT_EQ(batches.version(), version);

    // A node that moves is taken out once and then drawn on its own every frame.
    for (int frame = 0; frame < 5; ++frame) {
        nodes[3]->setPosition({6, float(frame) + 1, 0});
        auto loose = batches.update(f.visible());
        ASSERT_EQ(loose.size(), 1u);
        EXPECT_EQ(loose[0].node, nodes[3].get());
    }
    EXPECT_EQ(batches.version(), version + 1);
    EXPECT_EQ(batches.mesh().indices.size(), 9u * 36);

    // Hiding a batched node rebuilds without it; a short-lived new node never forces a rebuild.
    nodes[5]->setHidden(true);
    batches.update(f.visible());
    EXPECT_EQ(batches.mesh().indices.size(), 8u * 36);
    version = batches.version();
    NodePtr beam = f.add(cylinder(0.01f, 3, 6), grey, {0, 3, 0});
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_EQ(batches.update(f.visible()).size(), 2u);
    beam->removeFromParent();
    batches.update(f.visible());
    EXPECT_EQ(batches.version(), version);
}

TEST(StaticBatches, TexturedFacesKeepTheirOwnTileScaleInTexcoords) {
    BatchFixture f;
    auto image = std::make_shared<const QImage>(4, 4, QImage::Format_RGB32);
    std::vector<MaterialPtr> faces;
    for (int i = 0; i < 6; ++i) {
        MaterialPtr m = Material::create();
        m->diffuse.setImage(image);
        m->diffuse.contentsTransform = Mat4::scaling({float(i + 1), 1, 1});
        faces.push_back(m);
    }
    GeometryPtr g = box(2, 2, 2);
    g->setMaterials(faces);
    f.root->addChild(Node::create(g));
    StaticBatches batches;
    batches.update(f.visible());
    // Six face copies that differ only by their transform become one batch.
    ASSERT_EQ(batches.groups().size(), 1u);
    float maxU = 0;
    for (const Vertex& v : batches.mesh().vertices)
        maxU = std::max(maxU, v.texcoord[0]);
    EXPECT_NEAR(maxU, 6, 1e-4f);
}

TEST(MeshData, StripsBecomeTrianglesAndBadIndicesAreDropped) {
    std::vector<Vec3> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    auto source = GeometrySource::fromVec3(Semantic::Vertex, positions);
    auto strip = GeometryElement::fromIndices(PrimitiveType::TriangleStrip, {0, 1, 2, 3}, 1);
    auto broken = GeometryElement::fromIndices(PrimitiveType::Triangles, {0, 1, 9, 0, 2, 3}, 4);
    Geometry g({source}, {strip, broken});
    MeshData mesh = meshFromGeometry(g);
    ASSERT_EQ(mesh.elements.size(), 2u);
    EXPECT_EQ(mesh.elements[0].count, 6u);
    EXPECT_EQ(mesh.elements[1].count, 3u);
    for (std::uint32_t i : mesh.indices)
        EXPECT_LT(i, 4u);
    // Both strip triangles keep the winding of the first (counter-clockwise, facing +z).
    for (int t = 0; t < 2; ++t) {
        const Vertex* v[3];
        for (int c = 0; c < 3; ++c)
            v[c] = &mesh.vertices[mesh.indices[std::size_t(t * 3 + c)]];
        float z = (v[1]->position[0] - v[0]->position[0]) * (v[2]->position[1] - v[0]->position[1]) -
                  (v[1]->position[1] - v[0]->position[1]) * (v[2]->position[0] - v[0]->position[0]);
        EXPECT_GT(z, 0);
    }
}

TEST(StaticBatches, SoftwareGlGetsFewerTrianglesForSmallRoundingsAndThinRods) {
    struct Case {
        GeometryPtr geometry;
        std::size_t triangles;
    };
    const Case cases[] = {
        {box(1, 2, 3, 0.01f), 12},         // a small rounding: sharp edges
        {box(2.8f, 2, 0.22f, 0.035f), 44}, // flat faces, a strip per edge, a triangle per corner
        {box(0.1f, 2, 3, 0.0495f), 44},    // nearly all rounding across its thickness
        {box(1, 1, 1, 0), 12},
        {cylinder(0.02f, 0.1f, 12), 24}, // a bolt: 6 sides, 12 on the side and 6 per cap
        {cylinder(0.26f, 10, 12), 48},   // a duct keeps its 12
    };
    for (const Case& c : cases) {
        BatchFixture f;
        f.add(c.geometry, colour(0x808080), {0, 0, 0});
        StaticBatches batches;
        batches.setSimplifySmallChamfers(true);
        batches.update(f.visible());
        const MeshData& mesh = batches.mesh();
        EXPECT_EQ(mesh.indices.size() / 3, c.triangles);
        // About the extent of the full shape, and unit normals.
        BoundingBox b{{1e9f, 1e9f, 1e9f}, {-1e9f, -1e9f, -1e9f}};
        for (const Vertex& v : mesh.vertices) {
            b.min = min(b.min, Vec3{v.position[0], v.position[1], v.position[2]});
            b.max = max(b.max, Vec3{v.position[0], v.position[1], v.position[2]});
            EXPECT_NEAR(length(Vec3{v.normal[0], v.normal[1], v.normal[2]}), 1, 1e-4f);
        }
        // Closed and facing outwards: every edge is shared by two triangles, running opposite ways.
        std::map<std::array<long, 6>, int> edges;
        auto key = [](const Vertex& v) {
            return std::array<long, 3>{std::lround(v.position[0] * 1e4f), std::lround(v.position[1] * 1e4f),
                                       std::lround(v.position[2] * 1e4f)};
        };
        for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            const Vertex* v[3] = {&mesh.vertices[mesh.indices[t]], &mesh.vertices[mesh.indices[t + 1]],
                                  &mesh.vertices[mesh.indices[t + 2]]};
            Vec3 p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = {v[k]->position[0], v[k]->position[1], v[k]->position[2]};
            EXPECT_GT(dot(cross(p[1] - p[0], p[2] - p[0]), p[0] + p[1] + p[2]), 0);
            // A flat face keeps its texture spread over it.
            auto n = [&](int k) { return Vec3{v[k]->normal[0], v[k]->normal[1], v[k]->normal[2]}; };
            if (n(0) == n(1) && n(1) == n(2)) {
                float du1 = v[1]->texcoord[0] - v[0]->texcoord[0],
                      dv1 = v[1]->texcoord[1] - v[0]->texcoord[1];
                float du2 = v[2]->texcoord[0] - v[0]->texcoord[0],
                      dv2 = v[2]->texcoord[1] - v[0]->texcoord[1];
                EXPECT_GT(std::fabs(du1 * dv2 - dv1 * du2), 1e-6f);
            }
            for (int k = 0; k < 3; ++k) {
                auto from = key(*v[k]), to = key(*v[(k + 1) % 3]);
                ++edges[{from[0], from[1], from[2], to[0], to[1], to[2]}];
            }
        }
        for (const auto& [edge, count] : edges) {
            EXPECT_EQ(count, 1);
            EXPECT_EQ((edges.count({edge[3], edge[4], edge[5], edge[0], edge[1], edge[2]})), 1u);
        }
        BoundingBox full = c.geometry->boundingBox();
        EXPECT_NEAR(b.max.y - b.min.y, full.max.y - full.min.y, 1e-4f);
        EXPECT_NEAR(b.max.x - b.min.x, full.max.x - full.min.x,
                    0.15f * (full.max.x - full.min.x)); // a hexagon across its flats
    }
}

TEST(Frustum, KeepsBoxesThatReachIntoTheViewAndDropsTheRest) {
    // A camera at the origin looking down -z, 90° vertical field, square, 1 to 100 m.
    Mat4 vp = Mat4::perspective(90, 1, 1, 100);
    struct Case {
        BoundingBox box;
        bool outside;
    };
    const Case cases[] = {
        {{{-1, -1, -11}, {1, 1, -9}}, false},      // straight ahead
        {{{-1, -1, 5}, {1, 1, 7}}, true},          // behind
        {{{-1, -1, -0.5f}, {1, 1, -0.2f}}, true},  // before the near plane
        {{{-1, -1, -120}, {1, 1, -101}}, true},    // past the far plane
        {{{-1, -1, -101}, {1, 1, -99}}, false},    // across the far plane
        {{{30, -1, -11}, {32, 1, -9}}, true},      // off to the right
        {{{9, -1, -11}, {12, 1, -9}}, false},      // across the right edge
        {{{-50, -50, -200}, {50, 50, 50}}, false}, // around the camera
    };
    for (const Case& c : cases)
        EXPECT_EQ(outsideFrustum(vp, c.box), c.outside) << c.box.min.x << " " << c.box.min.z;
    EXPECT_FLOAT_EQ(distanceToBox({0, 0, 0}, {{-1, -1, -11}, {1, 1, -9}}), 9);
    EXPECT_FLOAT_EQ(distanceToBox({0, 0, -10}, {{-1, -1, -11}, {1, 1, -9}}), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(distanceToBox({nan, 0, 0}, {{-1, -1, -11}, {1, 1, -9}}), std::numeric_limits<float>::max());
    EXPECT_EQ(distanceToBox({0, 0, 0}, {{nan, -1, -11}, {1, 1, -9}}), std::numeric_limits<float>::max());
    // A box with broken bounds is never dropped: drawing it costs less than losing it.
    EXPECT_FALSE(outsideFrustum(vp, {{nan, nan, nan}, {nan, nan, nan}}));
}

} // namespace
} // namespace arena::render
