// The runtime export on hand-built geometry, read back through the independent reader.

#include "export_fixture.h"
#include "hall/materials.h"

#include <QImage>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace arena {
namespace {

using test::ExportTest;
using test::RuntimeScene;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Positions along x (x = index), so each exported vertex tells which source vector it came from.
std::vector<Vec3> numbered(std::size_t n) {
    // Each x equals its index exactly, so after export `sourceIndices` can round x back to the
    // source vector. The y and z values only vary the points.
    std::vector<Vec3> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = {float(i), float(i % 7), float(i % 5)};
    return out;
}

// Normals and texture coordinates become sources only when non-empty, so passing `{}` gives a
// geometry with no such source; tests rely on this to check the exported defaults for missing
// normals and missing coordinates.
GeometryPtr mesh(const std::vector<Vec3>& positions, std::vector<GeometryElement> elements,
                 const std::vector<Vec3>& normals = {}, const std::vector<Vec2>& uvs = {}) {
    std::vector<GeometrySource> sources{GeometrySource::fromVec3(Semantic::Vertex, positions)};
    if (!normals.empty())
        sources.push_back(GeometrySource::fromVec3(Semantic::Normal, normals));
    if (!uvs.empty())
        sources.push_back(GeometrySource::fromVec2(Semantic::Texcoord, uvs));
    return Geometry::create(std::move(sources), std::move(elements));
}

// Tests change `primitiveCount` or `primitiveType` on the returned element afterwards to build
// zero-primitive, line or overlong elements.
GeometryElement triangles(std::vector<std::uint32_t> indices) {
    return GeometryElement::fromIndices(PrimitiveType::Triangles, indices);
}

// The source index of each exported vertex of a batch (positions from `numbered`).
std::vector<int> sourceIndices(const RuntimeScene& s, std::size_t batch) {
    std::vector<int> out;
    const auto& b = s.batches.at(batch);
    for (std::uint64_t i = b.first; i < b.first + b.count; ++i)
        out.push_back(int(std::lround(s.vertices.at(i).position[0])));
    return out;
}

// A colour such as 0xFF3300 reads back as [1.0,0.2,0.0,1.0]: each byte divided by 255.
MaterialPtr coloured(std::uint32_t rgb) {
    auto m = Material::create();
    m->diffuse.setColor(rgb);
    return m;
}

// Pixels vary with x and y so a transposed or shifted round trip shows up. Alpha falls by 40 per
// column (4 wide: 255, 215, 175, 135), which gives these images real transparency, unlike the
// opaque sign below.
ImagePtr image(int width, int height, QRgb seed) {
    auto img = std::make_shared<QImage>(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img->setPixel(x, y, qRgba(qRed(seed) + 20 * x, qGreen(seed) + 30 * y, qBlue(seed), 255 - 40 * x));
    return img;
}

// Reads the file's raw bytes. A file that cannot be opened yields an empty string.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Three things that draw nothing: a group without geometry, a geometry with normals but no vertex
// source, and a hidden mesh.
TEST_F(ExportTest, ASceneWithNothingToDrawWritesNullBatches) {
    scene->rootNode()->addChild(Node::create("group"));
    add(Geometry::create({GeometrySource::fromVec3(Semantic::Normal, {{0, 0, 1}})},
                         {GeometryElement::unindexed(PrimitiveType::Triangles, 1)}));
    add(mesh(numbered(3), {triangles({0, 1, 2})}))->setHidden(true);
    const RuntimeScene s = exported();
    // The description is compared verbatim. With nothing drawn, batches is null rather than an
    // empty array. The stride of 32 bytes is eight 4-byte floats per vertex: position 3, normal 3,
    // uv 2.
    EXPECT_EQ(s.jsonText, R"({"batches":null,"map":"arena-20260910-v3","stride":32,"vertices":0})");
    EXPECT_EQ(std::filesystem::file_size(folder / "scene.bin"), 0u);
    // The textures folder is created even when no image is written.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "textures"));
    EXPECT_THAT(test::loggedLines(), ElementsAre("Exported 0 vertices in 0 batches"));
}

TEST_F(ExportTest, WritesWorldSpaceRecordsAndACompactDescription) {
    auto g =
        mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {GeometryElement::unindexed(PrimitiveType::Triangles, 1)},
             {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, {{0, 0}, {1, 0}, {0, 1}});
    g->setMaterial(coloured(0xFF3300));
    // Only a translation, so positions shift by (10, 0, -5) while normals and texture coordinates
    // pass through unchanged.
    add(g)->setPosition({10, 0, -5});
    const RuntimeScene s = exported();
    // Emission defaults to black with alpha 1. The normal and texture paths are empty strings when
    // the material has no images.
    EXPECT_EQ(s.jsonText,
              R"({"batches":[{"color":[1.0,0.2,0.0,1.0],"count":3,"emission":[0.0,0.0,0.0,1.0],)"
              R"("first":0,"normal":"","texture":""}],"map":"arena-20260910-v3","stride":32,"vertices":3})");
    ASSERT_EQ(s.vertices.size(), 3u);
    const float expected[3][8] = {
        {10, 0, -5, 0, 0, 1, 0, 0}, {11, 0, -5, 0, 0, 1, 1, 0}, {10, 1, -5, 0, 0, 1, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        const auto& v = s.vertices[i];
        const float actual[8] = {v.position[0], v.position[1], v.position[2], v.normal[0],
                                 v.normal[1],   v.normal[2],   v.uv[0],       v.uv[1]};
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(actual[k], expected[i][k]) << "vertex " << i << " field " << k;
    }
    EXPECT_THAT(test::loggedLines(), ElementsAre("Exported 3 vertices in 1 batches"));
    // The fixture's summary carries the same counts as the logged line.
    EXPECT_EQ(summary.vertices, 3u);
    EXPECT_EQ(summary.batches, 1u);
}

// The mesh under `hidden` and its own child mesh both vanish. Only the root-level mesh, vertices 6
// to 8, survives.
TEST_F(ExportTest, AHiddenNodeHidesItsWholeSubtree) {
    auto hidden = Node::create("hidden");
    hidden->setHidden(true);
    scene->rootNode()->addChild(hidden);
    auto child = add(mesh(numbered(3), {triangles({0, 1, 2})}), hidden);
    add(mesh(numbered(6), {triangles({3, 4, 5})}), child);
    add(mesh(numbered(9), {triangles({6, 7, 8})}));
    const RuntimeScene s = exported();
    ASSERT_EQ(s.batches.size(), 1u);
    EXPECT_THAT(sourceIndices(s, 0), ElementsAre(6, 7, 8));
}

// The chain has a moved root, a rotated and non-uniformly scaled parent, a pivot-only middle node
// and a moved, rotated leaf. The exporter must compose all of them, pivot included, to match
// `convertPosition`.
TEST_F(ExportTest, NestedNodesExportInWorldSpace) {
    scene->rootNode()->setPosition({0, 5, 0}); // the root's own transform counts too
    auto parent = Node::create("parent");
    parent->setPosition({3, 0, -2});
    parent->setEulerAngles({0.2f, 0.9f, 0});
    parent->setScale(Vec3{1, 2, 1});
    scene->rootNode()->addChild(parent);
    auto middle = Node::create("middle");
    middle->setPivot(Mat4::translation({0.5f, 0, 0}));
    parent->addChild(middle);
    const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 2}};
    auto leaf = add(mesh(positions, {triangles({0, 1, 2})}), middle);
    leaf->setPosition({0, 0, 1});
    leaf->setEulerAngles({0, 0, 0.4f});

    const RuntimeScene s = exported();
    ASSERT_EQ(s.vertices.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const Vec3 expected = leaf->convertPosition(positions[i]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(s.vertices[i].position[k], (&expected.x)[k], 1e-5) << "vertex " << i;
    }
}

// Vertices shared between triangles, elements and nodes: each corner still gets its own node's
// transform and its own element's texture transform, whether the mesh's vertices are worked out
// all at once or, with more vertices than corners, one by one.
TEST_F(ExportTest, SharedVerticesTakeTheirNodeAndElement) {
    // The two triangles of the first element share corners 1 and 2. The second element reuses
    // corners 3, 2 and 1 with a material that scales u by 4.
    const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const std::vector<Vec2> uvs = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    auto plain = coloured(0xFFFFFF), scaled = coloured(0xFFFFFF);
    scaled->diffuse.contentsTransform = Mat4::scaling({4, 2, 1});
    std::vector<NodePtr> nodes;
    // With 40 padding vectors the geometry has 44 vectors for its 9 corners; with none it has 4.
    // This reaches both ways of working out the vertices named in the test's comment.
    for (std::size_t unused : {0, 40}) {
        auto more = positions;
        auto moreUvs = uvs;
        // Padding sits at (9, 9, 9) and is never indexed, so any padding vertex in the output
        // would fail the position check.
        more.resize(positions.size() + unused, Vec3{9, 9, 9});
        moreUvs.resize(uvs.size() + unused);
        auto g = mesh(more, {triangles({0, 1, 2, 2, 1, 3}), triangles({3, 2, 1})}, {}, moreUvs);
        g->setMaterials({plain, scaled});
        for (float x : {0.0f, 10.0f}) {
            // The same geometry goes on two nodes, at x = 0 and x = 10, with different y
            // rotations. Shared data must still take each node's own transform.
            nodes.push_back(add(g));
            nodes.back()->setPosition({x, float(unused), 0});
            nodes.back()->setEulerAngles({0, x / 20, 0});
        }
    }

    const RuntimeScene s = exported();
    // Nine corners per node, three triangles, for four nodes: 36 records.
    ASSERT_EQ(s.vertices.size(), 9 * nodes.size());
    const std::vector<int> order = {0, 1, 2, 2, 1, 3, 3, 2, 1};
    for (std::size_t i = 0; i < s.vertices.size(); ++i) {
        const int source = order[i % 9];
        const Vec3 expected = nodes[i / 9]->convertPosition(positions[std::size_t(source)]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(s.vertices[i].position[k], (&expected.x)[k], 1e-5) << "vertex " << i;
        // Corners 6 to 8 of each node come from the second element, so their u is scaled by 4.
        // Only u is checked.
        const float scale = i % 9 < 6 ? 1 : 4;
        EXPECT_EQ(s.vertices[i].uv[0], uvs[std::size_t(source)].x * scale) << "vertex " << i;
    }
}

// Element e takes material e mod m; elements of other primitive types leave no batch but still
// count in e; an element without primitives leaves an empty batch at the next batch's start.
class MaterialTurns : public ExportTest, public ::testing::WithParamInterface<int> {};

// Elements 0 to 5 cover vertices 0 to 17. Element 2 has no primitives and element 4 is a line, so
// batches come from elements 0, 1, 2, 3 and 5.
TEST_P(MaterialTurns, ElementsTakeMaterialsInTurn) {
    std::vector<GeometryElement> elements;
    for (std::uint32_t e = 0; e < 6; ++e)
        elements.push_back(triangles({3 * e, 3 * e + 1, 3 * e + 2}));
    elements[2].primitiveCount = 0;
    elements[4].primitiveType = PrimitiveType::Line;
    auto g = mesh(numbered(18), elements);
    const std::vector<MaterialPtr> palette = {coloured(0xFF0000), coloured(0x0000FF)};
    // Uses the first one or both palette entries. With two, element e gets red for even e and blue
    // for odd e, so element 5, the last batch, is blue.
    g->setMaterials({palette.begin(), palette.begin() + GetParam()});
    add(g);
    const RuntimeScene s = exported();
    // Five batches: the line element leaves none, while the empty element still leaves one.
    ASSERT_EQ(s.batches.size(), 5u);
    const std::array<double, 4> red{1.0, 0.0, 0.0, 1.0}, blue{0.0, 0.0, 1.0, 1.0};
    const bool two = GetParam() == 2;
    const std::vector<std::array<double, 4>> colours = {red, two ? blue : red, red, two ? blue : red,
                                                        two ? blue : red};
    for (std::size_t b = 0; b < 5; ++b)
        EXPECT_EQ(s.batches[b].color, colours[b]) << "batch " << b;
    EXPECT_EQ(s.batches[2].count, 0u);
    // The empty batch starts where the next batch starts, since it contributes no vertices.
    EXPECT_EQ(s.batches[2].first, s.batches[3].first);
    EXPECT_THAT(sourceIndices(s, 4), ElementsAre(15, 16, 17));
}

INSTANTIATE_TEST_SUITE_P(OneOrTwo, MaterialTurns, ::testing::Values(1, 2));

// Without any material the batch falls back to opaque white, black emission and no texture.
TEST_F(ExportTest, AGeometryWithoutMaterialsIsWhiteAndUntextured) {
    add(mesh(numbered(3), {triangles({0, 1, 2})}));
    const RuntimeScene s = exported();
    ASSERT_EQ(s.batches.size(), 1u);
    EXPECT_EQ(s.batches[0].color, (std::array<double, 4>{1.0, 1.0, 1.0, 1.0}));
    EXPECT_EQ(s.batches[0].emission, (std::array<double, 4>{0.0, 0.0, 0.0, 1.0}));
    EXPECT_EQ(s.batches[0].texture, "");
}

// Strip triangle k uses vertices k, k+1 and k+2, with the first two swapped on odd k. Four
// primitives of 0..5 give 012, 213, 234, 435.
TEST_F(ExportTest, StripsKeepTheWindingOfTheirFirstTriangle) {
    add(mesh(numbered(6), {GeometryElement::unindexed(PrimitiveType::TriangleStrip, 4),
                           GeometryElement::fromIndices(PrimitiveType::TriangleStrip, {5, 4, 3, 2, 1, 0})}));
    const RuntimeScene s = exported();
    ASSERT_EQ(s.batches.size(), 2u);
    EXPECT_THAT(sourceIndices(s, 0), ElementsAre(0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5));
    EXPECT_THAT(sourceIndices(s, 1), ElementsAre(5, 4, 3, 3, 4, 2, 3, 2, 1, 1, 2, 0));
}

// Index data read at 4, 2 or otherwise 1 byte per index. The values are chosen so that any
// other width would pick a different vertex.
TEST_F(ExportTest, IndicesAreReadAtTheirWidth) {
    struct Case {
        int bytesPerIndex;
        std::vector<std::uint8_t> bytes;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {4, {0x01, 0x00, 0x01, 0x00, 3, 0, 0, 0, 5, 0, 0, 0}, {65537, 3, 5}},
        {2, {0x02, 0x01, 3, 0, 5, 0}, {258, 3, 5}},
        {1, {7, 3, 5}, {7, 3, 5}},
        {3, {7, 3, 5}, {7, 3, 5}},
        {0, {9, 8, 6}, {9, 8, 6}},
    };
    std::vector<GeometryElement> elements;
    for (const auto& c : cases) {
        auto bytes = std::make_shared<std::vector<std::byte>>(c.bytes.size());
        std::memcpy(bytes->data(), c.bytes.data(), c.bytes.size());
        // Each element is one triangle given its raw bytes and index width.
        elements.push_back({PrimitiveType::Triangles, 1, std::move(bytes), c.bytesPerIndex});
    }
    // 70000 vertices make index 65537 valid, so the 4-byte case is exported rather than skipped.
    add(mesh(numbered(70000), elements));
    const RuntimeScene s = exported();
    ASSERT_EQ(s.batches.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(sourceIndices(s, i), cases[i].expected) << "bytes per index " << cases[i].bytesPerIndex;
}

// The transform gives u' = 2u + 0.5v + 0.25 and v' = 3v - 0.5.
TEST_F(ExportTest, TextureCoordinatesGoThroughTheDiffuseTransform) {
    Mat4 fit = Mat4::scaling({2, 3, 1});
    fit.m[4] = 0.5f;   // v into u'
    fit.m[12] = 0.25f; // translation, fourth row
    fit.m[13] = -0.5f;
    auto material = coloured(0xFFFFFF);
    material->diffuse.contentsTransform = fit;
    material->normal.contentsTransform = Mat4::scaling({9, 9, 1}); // only the diffuse one counts

    // With no texture coordinates, each corner is treated as (0, 0), which maps to (0.25, -0.5). A
    // missing normal source gives zero normals.
    auto bare = mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {triangles({0, 1, 2})});
    bare->setMaterial(material);
    add(bare);
    auto mapped =
        mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {triangles({0, 1, 2})}, {}, {{0, 0}, {1, 0}, {0.5f, 1}});
    mapped->setMaterial(material);
    add(mapped);

    const RuntimeScene s = exported();
    ASSERT_EQ(s.vertices.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.vertices[i].uv, (std::array<float, 2>{0.25f, -0.5f})) << "no texture coordinates";
        EXPECT_EQ(s.vertices[i].normal, (std::array<float, 3>{0, 0, 0})) << "no normals";
    }
    // Corner (1, 0) maps to u' = 2 + 0 + 0.25 = 2.25 and v' = 0 - 0.5 = -0.5.
    EXPECT_EQ(s.vertices[4].uv, (std::array<float, 2>{2.25f, -0.5f}));
    EXPECT_EQ(s.vertices[5].uv, (std::array<float, 2>{1.75f, 2.5f})); // u' = 0.5·2 + 1·0.5 + 0.25
}

Vec3 vec(const std::array<float, 3>& a) {
    return {a[0], a[1], a[2]};
}

// Normals stay perpendicular to the exported surface under any scale, are unit length, and a
// mirrored node's normals still point out of its surface.
TEST_F(ExportTest, NormalsFollowTheSurfaceUnderScaleAndMirroring) {
    // The normal (r, r, 0) is perpendicular to both edges, (-1, 1, 0) and (-1, 1, 1). Their cross
    // product is (1, 1, 0), so the source winding turns positively about the normal.
    const std::vector<Vec3> positions = {{1, 0, 0}, {0, 1, 0}, {0, 1, 1}};
    const float r = std::sqrt(0.5f);
    const std::vector<Vec3> normals(3, Vec3{r, r, 0});
    // The scales are non-uniform, non-uniform with shrink, mirrored in x, and tiny. Normals that
    // stay perpendicular here cannot simply be multiplied by the node's matrix, and the tiny case
    // needs renormalising.
    const std::vector<Vec3> scales = {{2, 1, 1}, {1, 0.5f, 3}, {-1, 1, 1}, {0.001f, 0.001f, 0.001f}};
    for (const Vec3& sc : scales) {
        auto node = add(mesh(positions, {triangles({0, 1, 2})}, normals));
        node->setScale(sc);
        node->setEulerAngles({0.3f, 1.1f, -0.2f});
    }
    // This fifth mesh's normal (0, 0, 1) is not perpendicular to its triangle. It is left out of
    // the loop and only checked for exact values.
    auto axis = add(mesh(positions, {triangles({0, 1, 2})}, std::vector<Vec3>(3, Vec3{0, 0, 1})));
    axis->setScale(Vec3{2, 1, 1});

    const RuntimeScene s = exported();
    ASSERT_EQ(s.vertices.size(), 15u);
    for (std::size_t t = 0; t < 4; ++t) {
        const Vec3 a = vec(s.vertices[3 * t].position), b = vec(s.vertices[3 * t + 1].position),
                   c = vec(s.vertices[3 * t + 2].position);
        const Vec3 n = vec(s.vertices[3 * t].normal);
        EXPECT_NEAR(length(n), 1, 1e-5) << "scale " << t;
        const Vec3 e1 = normalize(b - a), e2 = normalize(c - a);
        EXPECT_NEAR(dot(n, e1), 0, 1e-5) << "scale " << t;
        EXPECT_NEAR(dot(n, e2), 0, 1e-5) << "scale " << t;
        // The source winding turns about the source normal; the exported winding turns the same
        // way about the exported normal unless the node mirrors (which reverses the winding).
        const float handedness = scales[t].x * scales[t].y * scales[t].z;
        EXPECT_GT(dot(n, cross(e1, e2)) * handedness, 0) << "scale " << t;
    }
    // Scaled 2 in x: positions doubled, the axis normal unit again.
    EXPECT_EQ(s.vertices[12].position, (std::array<float, 3>{2, 0, 0}));
    EXPECT_EQ(s.vertices[12].normal, (std::array<float, 3>{0, 0, 1}));
}

// Each image object is written once, numbered by first use, base colour before normal map;
// its PNG holds the image's own pixels.
TEST_F(ExportTest, EachImageIsWrittenOnceInOrderOfFirstUse) {
    // Numbering should give wall 0 and bumps 1 from the first material, then the sign 2. The third
    // material's normal map reuses wall's number 0.
    const ImagePtr wall = image(4, 2, qRgb(10, 20, 30)), bumps = image(2, 2, qRgb(90, 0, 0));
    // Opaque like a drawn sign, which goes out as RGB.
    auto opaque = std::make_shared<QImage>(3, 5, QImage::Format_ARGB32_Premultiplied);
    opaque->fill(qRgb(0, 60, 200));
    opaque->setPixel(1, 2, qRgb(250, 1, 7));
    const ImagePtr sign = opaque;
    auto first = coloured(0);
    first->diffuse.setImage(wall);
    first->normal.setImage(bumps);
    // The second material's diffuse image is the same object as the first's, so it must map to the
    // same file, textures/0.png.
    auto second = first->copy(); // shares the images, as OAFitBox's per-face copies do
    second->normal.clear();
    second->multiply.setColor(0xFF0000);
    auto third = coloured(0);
    third->diffuse.setImage(sign);
    third->normal.setImage(wall);

    auto g = mesh(numbered(3), {triangles({0, 1, 2}), triangles({2, 1, 0})});
    g->setMaterials({first, second});
    add(g);
    auto h = mesh(numbered(3), {triangles({0, 1, 2})});
    h->setMaterial(third);
    add(h);

    const RuntimeScene s = exported();
    ASSERT_EQ(s.batches.size(), 3u);
    EXPECT_EQ(s.batches[0].texture, "textures/0.png");
    EXPECT_EQ(s.batches[0].normal, "textures/1.png");
    EXPECT_EQ(s.batches[1].texture, "textures/0.png");
    EXPECT_EQ(s.batches[1].normal, "");
    EXPECT_EQ(s.batches[2].texture, "textures/2.png");
    EXPECT_EQ(s.batches[2].normal, "textures/0.png");
    // A diffuse image makes the colour white. The second batch's red comes from its multiply
    // colour.
    EXPECT_EQ(s.batches[0].color, (std::array<double, 4>{1.0, 1.0, 1.0, 1.0}));
    EXPECT_EQ(s.batches[1].color, (std::array<double, 4>{1.0, 0.0, 0.0, 1.0}));
    EXPECT_EQ(summary.textures, 3u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "textures"), {}), 3);

    const std::vector<std::pair<std::string, ImagePtr>> written = {
        {"textures/0.png", wall}, {"textures/1.png", bumps}, {"textures/2.png", sign}};
    for (const auto& [path, original] : written) {
        const QImage read(QString::fromStdString((folder / path).string()));
        ASSERT_EQ(read.size(), original->size()) << path;
        // Both sides are converted to ARGB32 so only pixel values are compared, not storage
        // formats.
        EXPECT_EQ(read.convertToFormat(QImage::Format_ARGB32),
                  original->convertToFormat(QImage::Format_ARGB32))
            << path;
    }
    EXPECT_FALSE(QImage(QString::fromStdString((folder / "textures/2.png").string())).hasAlphaChannel());
}

// Glow 0xFF3300 at intensity 2 emits (1.0·2, 0.2·2, 0.0) = (2.0, 0.4, 0.0), with alpha 1.
TEST_F(ExportTest, GlowEmitsItsColourTimesItsIntensityAndADecalEmitsNone) {
    auto lamp = mesh(numbered(3), {triangles({0, 1, 2})});
    lamp->setMaterial(glow(0xFF3300, 2.0));
    add(lamp);
    auto decal = mesh(numbered(3), {triangles({0, 1, 2})});
    decal->setMaterial(decalMaterial("ALPHA", "BASE 01", 0xDE7055, true));
    add(decal);

    const RuntimeScene s = exported();
    ASSERT_EQ(s.batches.size(), 2u);
    EXPECT_EQ(s.batches[0].emission, (std::array<double, 4>{2.0, 0.4, 0.0, 1.0}));
    EXPECT_EQ(s.batches[1].emission, (std::array<double, 4>{0.0, 0.0, 0.0, 1.0}));
    EXPECT_EQ(s.batches[1].color, (std::array<double, 4>{1.0, 1.0, 1.0, 1.0}));
    // The decal's look comes from a drawn 1024 × 512 texture with white colour, not from emission.
    ASSERT_NE(s.batches[1].texture, "");
    const auto size = s.textures.at(s.batches[1].texture);
    EXPECT_EQ(size.width, 1024u);
    EXPECT_EQ(size.height, 512u);
}

// Broken geometry loses the triangles it cannot describe and nothing else: no read outside the
// data, no endless walk over a primitive count the data cannot hold.
TEST_F(ExportTest, TrianglesOutsideTheirDataAreSkipped) {
    struct Case {
        const char* what;
        GeometryPtr geometry;
        std::vector<int> kept;
        std::size_t skipped;
    };
    // Three normals for six positions, so the second triangle indexes normals 3 to 5, which do not
    // exist.
    auto shortNormals = mesh(numbered(6), {triangles({0, 1, 2, 3, 4, 5})}, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
    auto overlong = triangles({0, 1, 2, 2, 1, 0});
    // Six indices hold two triangles, so three of the five claimed primitives are skipped.
    overlong.primitiveCount = 5;
    std::vector<Vec3> broken = numbered(6);
    broken[4].y = std::numeric_limits<float>::quiet_NaN();
    auto lying = GeometrySource::fromVec3(Semantic::Vertex, numbered(3));
    // The source claims 1000 vectors but holds bytes for 3, so index 500 must be rejected on the
    // bytes, not the count.
    lying.vectorCount = 1000;
    // Skipped counts: 2^60 - 1 triangles must be counted without being walked, and a
    // 1000-primitive strip over 4 vertices keeps 2 and skips 998.
    const std::vector<Case> cases = {
        {"index past the positions", mesh(numbered(3), {triangles({0, 1, 2, 0, 1, 9})}), {0, 1, 2}, 1},
        {"index past the normals", shortNormals, {0, 1, 2}, 1},
        {"fewer indices than primitives", mesh(numbered(3), {overlong}), {0, 1, 2, 2, 1, 0}, 3},
        {"a primitive count no data holds",
         mesh(numbered(3), {GeometryElement::unindexed(PrimitiveType::Triangles, std::size_t(1) << 60)}),
         {0, 1, 2},
         (std::size_t(1) << 60) - 1},
        {"a strip longer than its data",
         mesh(numbered(4), {GeometryElement::unindexed(PrimitiveType::TriangleStrip, 1000)}),
         {0, 1, 2, 2, 1, 3},
         998},
        {"a NaN position", mesh(broken, {triangles({0, 1, 2, 3, 4, 5})}), {0, 1, 2}, 1},
        {"a source claiming more vectors than its bytes",
         Geometry::create({lying}, {triangles({0, 1, 2, 0, 1, 500})}),
         {0, 1, 2},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh scene per case keeps earlier geometries out of the batch and skip counts.
        scene = Scene::create();
        add(c.geometry);
        const RuntimeScene s = exported();
        ASSERT_EQ(s.batches.size(), 1u);
        EXPECT_EQ(sourceIndices(s, 0), c.kept);
        EXPECT_EQ(summary.skippedTriangles, c.skipped);
    }
}

TEST_F(ExportTest, RefusesAFolderItCannotCreate) {
    add(mesh(numbered(3), {triangles({0, 1, 2})}));
    std::filesystem::create_directories(folder);
    // A file named textures blocks the subfolder, `base / "file"` is a file that cannot hold a
    // folder, and the empty path is rejected outright.
    std::ofstream(folder / "textures") << "in the way";
    std::ofstream(base / "file") << "not a folder";
    struct Case {
        std::filesystem::path where;
        std::string message;
    };
    const std::vector<Case> cases = {
        {folder, "Could not create the folder " + (folder / "textures").string()},
        {base / "file" / "runtime",
         "Could not create the folder " + (base / "file" / "runtime" / "textures").string()},
        {{}, "No folder was given for the runtime export."},
    };
    // Each case is tried through both entry points: the one that throws and the one that returns
    // an error. Neither may log anything.
    for (const auto& c : cases) {
        try {
            OAExportScene(*scene, c.where);
            ADD_FAILURE() << "exported into " << c.where;
        } catch (const RuntimeExportError& e) {
            EXPECT_THAT(e.what(), ::testing::StartsWith(c.message));
        }
        const auto result = exportRuntime(*scene, c.where);
        EXPECT_FALSE(result.ok());
        EXPECT_THAT(result.error, ::testing::StartsWith(c.message));
    }
    EXPECT_THAT(test::loggedLines(), IsEmpty());
}

// A later export replaces every file whole; one that fails half-way leaves the earlier export
// as it was, each file matching the others.
TEST_F(ExportTest, ReplacesEarlierFilesWholeOrNotAtAll) {
    auto g = mesh(numbered(6), {triangles({0, 1, 2}), triangles({3, 4, 5})});
    auto a = coloured(0), b = coloured(0);
    a->diffuse.setImage(image(2, 2, qRgb(1, 2, 3)));
    b->diffuse.setImage(image(3, 3, qRgb(4, 5, 6)));
    g->setMaterials({a, b});
    auto node = add(g);
    // The first export writes textures 0.png and 1.png for the two materials.
    exported();

    g->setMaterial(coloured(0x00FF00));
    const RuntimeScene second = exported();
    EXPECT_EQ(second.textures.size(), 0u);
    // The second export writes no textures, yet the earlier 1.png stays in place.
    EXPECT_TRUE(std::filesystem::exists(folder / "textures" / "1.png")) << "stale textures are left alone";

    const std::string json = fileText(folder / "scene.json"), bin = fileText(folder / "scene.bin");
    // The scale and material change what a successful export would write, so unchanged scene files
    // show that nothing was replaced.
    node->setScale(3);
    g->setMaterial(a);
    std::filesystem::remove(folder / "textures" / "0.png");
    // A folder where 0.png must go makes the texture write fail part-way.
    std::filesystem::create_directory(folder / "textures" / "0.png"); // in the texture's way
    try {
        OAExportScene(*scene, folder);
        ADD_FAILURE() << "a texture was written over a folder";
    } catch (const RuntimeExportError& e) {
        EXPECT_THAT(e.what(),
                    ::testing::StartsWith("Could not write " + (folder / "textures" / "0.png").string()));
    }
    EXPECT_EQ(fileText(folder / "scene.json"), json);
    EXPECT_EQ(fileText(folder / "scene.bin"), bin);
    // Whatever was left on disk must still read back as one consistent export.
    EXPECT_THAT(test::readRuntimeScene(folder).problems, IsEmpty());
    // A leading dot marks temporary files here, and none may survive the failed export.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "temporary file left: " << entry.path();
}

TEST(RuntimeValues, ColoursReadAsSRGBAndAnythingElseAsWhite) {
    // 0x33, 0x66 and 0x99 divided by 255 are 0.2, 0.4 and 0.6. Hue 0 at full saturation and value
    // is pure red, and alpha 51 reads as 0.2.
    EXPECT_EQ(rgba(rgbColor(0x336699)).dump(), "[0.2,0.4,0.6,1.0]");
    EXPECT_EQ(rgba(QColor::fromHsv(0, 255, 255, 51)).dump(), "[1.0,0.0,0.0,0.2]");
    // Empty contents, a number and an image all fall back to white.
    for (const MaterialProperty::Contents& other :
         {MaterialProperty::Contents{}, MaterialProperty::Contents{0.5f},
          MaterialProperty::Contents{image(1, 1, 0)}})
        EXPECT_EQ(rgba(other).dump(), "[1.0,1.0,1.0,1.0]");
}

TEST(RuntimeValues, SourcesReadAsFourFloats) {
    // x, y as float64; a third source of int32 components; four floats of which three are read.
    const double doubles[] = {1.5, -2.25, 3.0, 4.0};
    auto bytes = std::make_shared<std::vector<std::byte>>(sizeof doubles);
    std::memcpy(bytes->data(), doubles, sizeof doubles);
    // Vector 1 of `wide` is the third and fourth doubles, 3 and 4, narrowed to float. The
    // components it does not have read as 0.
    GeometrySource wide{Semantic::Texcoord, bytes, 2, true, 2, 8, 0, 16};
    GeometrySource integers{Semantic::Vertex, bytes, 1, false, 3, 4, 0, 12};
    GeometrySource three = GeometrySource::fromVec3(Semantic::Vertex, {{1, 2, 3}, {4, 5, 6}});
    EXPECT_EQ(readSource(&wide, 1), (std::array<float, 4>{3, 4, 0, 0}));
    // Non-float components read as zeros.
    EXPECT_EQ(readSource(&integers, 0), (std::array<float, 4>{}));
    EXPECT_EQ(readSource(&three, 1), (std::array<float, 4>{4, 5, 6, 0}));
    // Index 2 is past the two vectors, and a null source also reads as zeros.
    EXPECT_EQ(readSource(&three, 2), (std::array<float, 4>{}));
    EXPECT_EQ(readSource(nullptr, 0), (std::array<float, 4>{}));
}

} // namespace
} // namespace arena
