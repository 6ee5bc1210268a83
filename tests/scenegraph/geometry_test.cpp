/*
 * Tests GeometryElement index access, GeometrySource reading vectors out of interleaved byte
 * buffers, Geometry bounds, material lookup and copying, and Material copying and defaults. An
 * element describes primitives in one of two ways. It can hold a shared buffer of indices at a
 * fixed width in bytes, or be unindexed, in which case each position is its own vertex number.
 * Sources read from shared byte buffers and return zeros for any read that falls outside their
 * data.
 */
#include "mesh_checks.h"
#include "scenegraph/geometry.h"
#include "scenegraph/material.h"

#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace arena {
namespace {

TEST(GeometryElement, StripCornersKeepTheWinding) {
    GeometryElement strip = GeometryElement::unindexed(PrimitiveType::TriangleStrip, 4);
    // A strip of n triangles uses n + 2 positions and a list uses 3n. In a strip, each odd
    // triangle swaps its first two corners, which keeps the winding the same.
    EXPECT_EQ(strip.positionCount(), 6u);
    const std::size_t expected[4][3] = {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}, {4, 3, 5}};
    for (std::size_t p = 0; p < 4; ++p)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(strip.cornerPosition(p, c), expected[p][c]) << p << "," << c;
    GeometryElement list = GeometryElement::unindexed(PrimitiveType::Triangles, 2);
    EXPECT_EQ(list.positionCount(), 6u);
    // An unindexed list numbers its corners straight through, so triangle 1, corner 2 is 1 × 3 + 2
    // = 5.
    EXPECT_EQ(list.cornerPosition(1, 2), 5u);
    EXPECT_EQ(*list.index(4), 4u); // unindexed: the position is the vertex
}

TEST(GeometryElement, IndexWidths) {
    struct Case {
        std::vector<std::uint32_t> values;
        int requested, width;
    };
    // A requested width of 0 picks the smallest width that holds the largest value: up to 255
    // takes one byte, up to 65535 takes two, and anything larger takes four. In the other cases
    // the requested width is kept.
    const Case cases[] = {
        {{0, 7, 255}, 0, 1},        {{0, 256, 65535}, 0, 2}, {{0, 65536, 4000000000u}, 0, 4},
        {{1, 2, 3, 4, 5, 6}, 2, 2}, {{9, 8, 7}, 4, 4},       {{3, 2, 1}, 1, 1},
    };
    for (const Case& c : cases) {
        GeometryElement e = GeometryElement::fromIndices(PrimitiveType::Triangles, c.values, c.requested);
        EXPECT_EQ(e.bytesPerIndex, c.width);
        EXPECT_EQ(e.indices->size(), c.values.size() * static_cast<std::size_t>(c.width));
        EXPECT_EQ(e.primitiveCount, c.values.size() / 3);
        for (std::size_t n = 0; n < c.values.size(); ++n)
            EXPECT_EQ(e.index(n), c.values[n]);
        EXPECT_EQ(e.index(c.values.size()), std::nullopt); // beyond the data
    }
    // Any width other than 2 and 4 reads single bytes.
    GeometryElement odd{PrimitiveType::Triangles, 1,
                        std::make_shared<std::vector<std::byte>>(
                            std::vector<std::byte>{std::byte{5}, std::byte{6}, std::byte{7}}),
                        3};
    // At width 3 each index is a single byte, so index 2 reads the third byte, 7.
    EXPECT_EQ(odd.index(2), 7u);
    GeometryElement strip = GeometryElement::fromIndices(PrimitiveType::TriangleStrip, {0, 1, 2, 3, 4});
    // Five strip indices make 5 − 2 = 3 triangles.
    EXPECT_EQ(strip.primitiveCount, 3u);
}

TEST(GeometrySource, ReadsInterleavedFloatsAndRefusesToOverrun) {
    // two vertices of (x, y, z, pad) floats followed by a double source
    std::vector<float> floats{1, 2, 3, 99, 4, 5, 6, 99};
    auto bytes = std::make_shared<std::vector<std::byte>>(floats.size() * 4);
    std::memcpy(bytes->data(), floats.data(), bytes->size());
    // The offset of 4 skips each vertex's x and the stride of 16 steps over a whole vertex. The
    // three components read y, z and the pad, and the fourth slot is filled with 0.
    GeometrySource s{Semantic::Vertex, bytes, 2, true, 3, 4, 4, 16};
    EXPECT_EQ(s.read(0), (std::array<float, 4>{2, 3, 99, 0}));
    EXPECT_EQ(s.read(1), (std::array<float, 4>{5, 6, 99, 0}));
    EXPECT_EQ(s.read(2), (std::array<float, 4>{})); // beyond vectorCount

    GeometrySource lying = s;
    lying.vectorCount = 1000; // claims more than its bytes hold
    // Vector 2 would start at 4 + 2 × 16 = 36 bytes, past the 32 the buffer holds, so zeros come
    // back even though vectorCount allows the read.
    EXPECT_EQ(lying.read(2), (std::array<float, 4>{}));
    lying.dataStride = std::numeric_limits<std::size_t>::max() / 2; // offset arithmetic would wrap
    EXPECT_EQ(lying.read(3), (std::array<float, 4>{}));
    lying = s;
    lying.dataOffset = 1 << 20;
    EXPECT_EQ(lying.read(0), (std::array<float, 4>{}));

    std::vector<double> doubles{0.5, -2.25};
    auto dbytes = std::make_shared<std::vector<std::byte>>(16);
    std::memcpy(dbytes->data(), doubles.data(), 16);
    // Eight-byte float components are read as doubles and narrowed to float.
    GeometrySource d{Semantic::Texcoord, dbytes, 1, true, 2, 8, 0, 16};
    EXPECT_EQ(d.read(0), (std::array<float, 4>{0.5f, -2.25f, 0, 0}));
    GeometrySource ints{Semantic::Texcoord, dbytes, 1, false, 2, 4, 0, 8};
    EXPECT_EQ(ints.read(0), (std::array<float, 4>{})); // integer components are not read
}

TEST(Geometry, HandBuiltBoundsAndMaterialCycling) {
    GeometryPtr g =
        Geometry::create({GeometrySource::fromVec3(Semantic::Vertex, {{0, 0, 0}, {2, -1, 0}, {1, 3, -4}})},
                         {GeometryElement::unindexed(PrimitiveType::Triangles, 1),
                          GeometryElement::unindexed(PrimitiveType::Triangles, 0),
                          GeometryElement::unindexed(PrimitiveType::Triangles, 0)});
    // The bounds are the minimum and maximum of the three vertices on each axis.
    test::expectNear(g->boundingBox().min, {0, -1, -4});
    test::expectNear(g->boundingBox().max, {2, 3, 0});
    // With no materials, every element gets nullptr.
    EXPECT_EQ(g->materialForElement(2), nullptr);
    auto a = Material::create(), b = Material::create();
    g->setMaterials({a, b});
    EXPECT_EQ(g->materialForElement(0), a);
    EXPECT_EQ(g->materialForElement(1), b);
    // With two materials, element 2 wraps round to the first.
    EXPECT_EQ(g->materialForElement(2), a);
}

TEST(Geometry, CopySharesDataWithItsOwnMaterialList) {
    GeometryPtr g = Geometry::create({GeometrySource::fromVec3(Semantic::Vertex, {{0, 0, 0}})}, {});
    auto steel = Material::create();
    g->setMaterial(steel);
    GeometryPtr c = g->copy();
    EXPECT_NE(c, g);
    // The copy is a new object that points at the same vertex bytes.
    EXPECT_EQ(c->source(Semantic::Vertex)->data, g->source(Semantic::Vertex)->data);
    EXPECT_EQ(c->firstMaterial(), steel);
    auto tinted = steel->copy();
    c->setMaterial(tinted);
    // Setting a material on the copy leaves the original's material list unchanged.
    EXPECT_EQ(g->firstMaterial(), steel);
    EXPECT_EQ(c->firstMaterial(), tinted);
}

TEST(Material, CopyIsIndependentAndSharesImages) {
    auto image = std::make_shared<const QImage>(4, 4, QImage::Format_RGBA8888);
    auto m = Material::create();
    m->name = "steel";
    m->diffuse.setImage(image);
    m->normal.intensity = 0.65f;
    m->multiply.setColor(0x808080);
    auto c = m->copy();
    c->multiply.setColor(0xFFFFFF);
    c->normal.intensity = 1;
    // The image is shared by pointer, while colour and intensity changes made on the copy do not
    // reach the original.
    EXPECT_EQ(c->diffuse.image(), image); // the very same image object
    EXPECT_EQ(m->multiply.color(), QColor(128, 128, 128));
    EXPECT_EQ(m->normal.intensity, 0.65f);
    EXPECT_EQ(c->name, "steel");
    // plain defaults a renderer and the export rely on
    Material fresh;
    EXPECT_EQ(fresh.diffuse.color(), QColor(Qt::white));
    EXPECT_EQ(fresh.multiply.color(), QColor(Qt::white));
    EXPECT_TRUE(fresh.emission.isEmpty());
    EXPECT_TRUE(fresh.normal.isEmpty());
    // The low three bytes, 0x11, 0x19 and 0x1B, become red, green and blue.
    EXPECT_EQ(rgbColor(0xFF11191B), QColor(17, 25, 27)); // bits above 24 ignored
}

} // namespace
} // namespace arena
