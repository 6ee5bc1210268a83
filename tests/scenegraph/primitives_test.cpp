/*
 * Exercises the primitive builders box, cylinder, sphere, capsule, torus and plane. Each result
 * goes through the shared expectSoundMesh check plus shape-specific facts: bounding boxes, order
 * and direction of face elements, texture coordinates and the shape parameters recorded on the
 * geometry. It also covers vertex data shared between equal calls and empty results for broken
 * parameters. Two helpers count triangles over all elements and average the normals an element's
 * indices point to.
 */
#include "mesh_checks.h"
#include "scenegraph/material.h"
#include "scenegraph/primitives.h"

#include <gtest/gtest.h>
#include <limits>

namespace arena {
namespace {

using test::expectNear;
using test::expectSoundMesh;
using test::vec3;

// Adds primitiveCount over every element; for example, six box faces of two triangles each give
// 12.
std::size_t triangleCount(const Geometry& g) {
    std::size_t n = 0;
    for (const auto& e : g.elements())
        n += e.primitiveCount;
    return n;
}

// Average vertex normal of one element.
Vec3 elementNormal(const Geometry& g, std::size_t e) {
    // Walks every index position of the element, so a vertex shared by two triangles counts twice;
    // on a flat face the normalised sum still equals the face normal.
    const GeometryElement& el = g.elements()[e];
    Vec3 sum;
    for (std::size_t n = 0; n < el.positionCount(); ++n)
        sum += vec3(g.source(Semantic::Normal)->read(*el.index(n)));
    return normalize(sum);
}

// One box size with its chamfer radius, fed to the parameterised test.
struct BoxCase {
    float w, h, l, chamfer;
};

class BoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BoxTest, KeepsOuterSizeAndFaceOrder) {
    const BoxCase c = GetParam();
    GeometryPtr g = box(c.w, c.h, c.l, c.chamfer);
    expectSoundMesh(*g);
    expectNear(g->boundingBox().min, {-c.w / 2, -c.h / 2, -c.l / 2});
    expectNear(g->boundingBox().max, {c.w / 2, c.h / 2, c.l / 2});
    ASSERT_EQ(g->elements().size(), 6u);
    // Expected element order: front +z, right +x, back −z, left −x, top +y, bottom −y; the 1e-3
    // tolerance allows for rounded-edge vertices tilting the average.
    const Vec3 faces[6] = {{0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (int f = 0; f < 6; ++f)
        expectNear(elementNormal(*g, f), faces[f], 1e-3f);
    // get_if yields null when the shape variant holds another kind, and ASSERT_NE then stops the
    // test instead of dereferencing it.
    const auto* shape = std::get_if<BoxShape>(&g->shape());
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->width, c.w);
    EXPECT_EQ(shape->height, c.h);
    EXPECT_EQ(shape->length, c.l);
    // Every texture coordinate must stay within [0, 1], with a little slack for rounding.
    for (std::size_t i = 0; i < g->source(Semantic::Texcoord)->vectorCount; ++i) {
        auto uv = g->source(Semantic::Texcoord)->read(i);
        EXPECT_GE(uv[0], -1e-5f);
        EXPECT_LE(uv[0], 1 + 1e-5f);
        EXPECT_GE(uv[1], -1e-5f);
        EXPECT_LE(uv[1], 1 + 1e-5f);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BoxTest,
                         ::testing::Values(BoxCase{1, 1, 1, 0}, BoxCase{4, 3, 2, 0}, BoxCase{4, 3, 2, 0.2f},
                                           BoxCase{0.013f, 0.006f, 25, 0.0018f},
                                           BoxCase{6.8f, 0.3f, 0.7f, 0.015f},
                                           // a chamfer beyond half the smallest size is limited
                                           BoxCase{1, 0.2f, 1, 5}));

TEST(Box, ChamferRoundsEdgesAndSharpBoxHasFourCornersPerFace) {
    GeometryPtr sharp = box(2, 2, 2, 0);
    // Without a chamfer each face has its own four corners, 6 × 4 = 24 vertices, so normals can
    // differ per face; two triangles per face gives 12.
    EXPECT_EQ(sharp->source(Semantic::Vertex)->vectorCount, 24u);
    EXPECT_EQ(triangleCount(*sharp), 12u);

    GeometryPtr round = box(2, 2, 2, 0.5f);
    // Some vertex sits on the rounded corner: its normal leans along all three axes.
    bool corner = false;
    const GeometrySource* n = round->source(Semantic::Normal);
    for (std::size_t i = 0; i < n->vectorCount; ++i) {
        Vec3 v = vec3(n->read(i));
        // Only a corner patch can have all three normal components above 0.4; a flat face or a
        // rounded edge has at least one near zero.
        corner |= std::fabs(v.x) > 0.4f && std::fabs(v.y) > 0.4f && std::fabs(v.z) > 0.4f;
        // every rounded vertex lies on the sphere of its corner region: never beyond the box
        Vec3 p = vec3(round->source(Semantic::Vertex)->read(i));
        EXPECT_LE(std::fabs(p.x), 1 + 1e-5f);
    }
    EXPECT_TRUE(corner);
    EXPECT_EQ(std::get<BoxShape>(round->shape()).chamferRadius, 0.5f);
}

TEST(Box, FrontFaceTextureRunsRightAndDown) {
    GeometryPtr g = box(4, 2, 1, 0);
    const GeometryElement& front = g->elements()[0];
    for (std::size_t n = 0; n < front.positionCount(); ++n) {
        std::uint32_t i = *front.index(n);
        Vec3 p = vec3(g->source(Semantic::Vertex)->read(i));
        auto uv = g->source(Semantic::Texcoord)->read(i);
        // On the front face the left edge maps to u = 0 and the top edge to v = 0, so v grows
        // downward.
        EXPECT_FLOAT_EQ(uv[0], p.x > 0 ? 1 : 0);
        EXPECT_FLOAT_EQ(uv[1], p.y > 0 ? 0 : 1);
    }
}

TEST(Primitives, EqualParametersShareVertexDataButNotMaterials) {
    GeometryPtr a = box(1.5f, 2, 3, 0.1f), b = box(1.5f, 2, 3, 0.1f), c = box(1.5f, 2, 3, 0.2f);
    EXPECT_NE(a, b);
    // Equal parameters give distinct Geometry objects whose vertex data and index lists compare
    // equal, while a different chamfer yields different data.
    EXPECT_EQ(a->source(Semantic::Vertex)->data, b->source(Semantic::Vertex)->data);
    EXPECT_EQ(a->elements()[3].indices, b->elements()[3].indices);
    EXPECT_NE(a->source(Semantic::Vertex)->data, c->source(Semantic::Vertex)->data);
    a->setMaterial(Material::create());
    // Materials belong to each Geometry, so setting one on a leaves b without any.
    EXPECT_TRUE(b->materials().empty());
}

TEST(Cylinder, SideTopBottomWithRadialSegments) {
    GeometryPtr g = cylinder(0.5f, 2, 24);
    expectSoundMesh(*g);
    ASSERT_EQ(g->elements().size(), 3u);
    // With 24 segments the side has two triangles per segment, 48, and each cap one per segment,
    // 24.
    EXPECT_EQ(g->elements()[0].primitiveCount, 48u);
    EXPECT_EQ(g->elements()[1].primitiveCount, 24u);
    EXPECT_EQ(g->elements()[2].primitiveCount, 24u);
    expectNear(elementNormal(*g, 1), {0, 1, 0});
    expectNear(elementNormal(*g, 2), {0, -1, 0});
    expectNear(g->boundingBox().min, {-0.5f, -1, -0.5f});
    expectNear(g->boundingBox().max, {0.5f, 1, 0.5f});
    auto shape = std::get<CylinderShape>(g->shape());
    EXPECT_EQ(shape.radialSegments, 24);
    // side normals are horizontal
    const GeometryElement& side = g->elements()[0];
    for (std::size_t n = 0; n < side.positionCount(); ++n)
        EXPECT_NEAR(g->source(Semantic::Normal)->read(*side.index(n))[1], 0, 1e-6f);
}

TEST(RoundPrimitives, BoundsAndSurfaces) {
    GeometryPtr s = sphere(0.36f, 32);
    expectSoundMesh(*s);
    expectNear(s->boundingBox().min, {-0.36f, -0.36f, -0.36f}, 1e-3f);
    expectNear(s->boundingBox().max, {0.36f, 0.36f, 0.36f}, 1e-3f);
    for (std::size_t i = 0; i < s->source(Semantic::Vertex)->vectorCount; ++i) {
        Vec3 p = vec3(s->source(Semantic::Vertex)->read(i));
        EXPECT_NEAR(length(p), 0.36f, 1e-5f);
        // On a sphere centred at the origin the unit normal is the position divided by the radius
        // 0.36.
        expectNear(vec3(s->source(Semantic::Normal)->read(i)), p / 0.36f);
    }

    GeometryPtr c = capsule(0.3f, 1.25f);
    expectSoundMesh(*c);
    // The height 1.25 includes both caps, so the capsule spans twice the radius, 0.6, across and
    // 1.25 tall.
    expectNear(c->boundingBox().size(), {0.6f, 1.25f, 0.6f}, 1e-3f);
    // too short for its caps: as tall as two caps
    expectNear(capsule(0.3f, 0.2f)->boundingBox().size(), {0.6f, 0.6f, 0.6f}, 1e-3f);

    GeometryPtr t = torus(0.47f, 0.045f);
    expectSoundMesh(*t);
    // Outer radius is 0.47 + 0.045 = 0.515 across x and z; the height is twice the tube radius,
    // 0.09.
    expectNear(t->boundingBox().size(), {2 * 0.515f, 0.09f, 2 * 0.515f}, 1e-3f);
    for (std::size_t i = 0; i < t->source(Semantic::Vertex)->vectorCount; ++i) {
        Vec3 p = vec3(t->source(Semantic::Vertex)->read(i));
        float ring = std::hypot(p.x, p.z) - 0.47f;
        // Each vertex lies at the tube radius 0.045 from the ring of radius 0.47 in the xz plane.
        EXPECT_NEAR(std::hypot(ring, p.y), 0.045f, 1e-5f);
    }
}

TEST(Plane, FacesPlusZ) {
    GeometryPtr g = plane(8, 4);
    expectSoundMesh(*g);
    EXPECT_EQ(triangleCount(*g), 2u);
    expectNear(elementNormal(*g, 0), {0, 0, 1});
    expectNear(g->boundingBox().min, {-4, -2, 0});
    expectNear(g->boundingBox().max, {4, 2, 0});
}

TEST(Primitives, BrokenParametersGiveEmptyShapesNotCrashes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (GeometryPtr g :
         {box(nan, -1, inf, nan), cylinder(-1, nan, -5), capsule(nan, inf, 1 << 30),
          sphere(inf, std::numeric_limits<int>::max()), torus(-1, nan, 0, 0), plane(nan, inf)}) {
        ASSERT_NE(g, nullptr);
        // NaN, infinite, negative or huge counts must each still yield a geometry whose bounding
        // box is finite and of zero size.
        EXPECT_TRUE(std::isfinite(g->boundingBox().size().x));
        EXPECT_EQ(g->boundingBox().size(), Vec3{});
    }
}

} // namespace
} // namespace arena
