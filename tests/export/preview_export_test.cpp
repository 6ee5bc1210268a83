// The runtime export of real dressed scenes: the editor's default layout and the corners of the
// parameter range, read back through the independent reader.

#include "export_fixture.h"
#include "hall/dressing.h"
#include "hall/preview_scene.h"
#include "tests/hall/layouts.h"

#include <set>

namespace arena {
namespace {

using test::ExportTest;

// The distinct images the visible triangles of a scene are drawn with.
std::set<const QImage*> visibleImages(const Scene& scene) {
    std::set<const QImage*> out;
    scene.rootNode()->enumerateChildNodes([&](Node& node) {
        const auto& g = node.geometry();
        if (node.isHiddenInTree() || !g || !g->source(Semantic::Vertex))
            return;
        for (std::size_t e = 0; e < g->elements().size(); ++e) {
            const auto m = g->materialForElement(e);
            if (m && g->elements()[e].primitiveType <= PrimitiveType::TriangleStrip)
                for (const auto* p : {&m->diffuse, &m->normal})
                    if (p->image())
                        out.insert(p->image().get());
        }
    });
    return out;
}

TEST_F(ExportTest, TheDefaultSceneExportsWithItsHall) {
    scene = buildPreviewScene(test::generatedLayout());
    const auto plain = OAExportScene(*scene, base / "plain");

    const RuntimeExportResult result = exportRuntime(*scene, folder);
    ASSERT_TRUE(result.ok()) << result.error;
    const test::RuntimeCheck check = test::readRuntimeScene(folder);
    EXPECT_THAT(check.problems, ::testing::IsEmpty());
    const auto& s = check.scene;
    EXPECT_EQ(s.vertexCount, result.summary.vertices);
    EXPECT_EQ(s.batches.size(), result.summary.batches);
    EXPECT_EQ(result.summary.skippedTriangles, 0u);
    EXPECT_GT(result.summary.vertices, plain.vertices) << "the hall is part of the export";
    EXPECT_EQ(test::loggedLines().back(), runtimeExportMessage(result.summary));

    // Every image once: maps shared by all of a box's faces, each sign once.
    EXPECT_EQ(s.textures.size(), visibleImages(*scene).size());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "textures"), {}),
              std::ptrdiff_t(s.textures.size()));
    bool signs = false;
    for (const auto& [path, size] : s.textures)
        signs = signs || (size.width == 1024 && size.height == 512);
    EXPECT_TRUE(signs) << "the hall's signs are exported";

    // World space, y up: the 40 × 25 m floor lies at y = 0 within the exported extent.
    std::array<float, 3> lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    for (const auto& v : s.vertices)
        for (int k = 0; k < 3; ++k)
            lo[k] = std::min(lo[k], v.position[k]), hi[k] = std::max(hi[k], v.position[k]);
    EXPECT_LE(lo[0], 0);
    EXPECT_GE(hi[0], 40);
    EXPECT_LE(lo[2], 0);
    EXPECT_GE(hi[2], 25);
    EXPECT_LE(lo[1], 0);
    EXPECT_GT(hi[1], 3);
}

struct Size {
    double width, depth, density;
};

class EveryLayoutSize : public ExportTest, public ::testing::WithParamInterface<Size> {};

TEST_P(EveryLayoutSize, ExportsFilesTheReaderAccepts) {
    const Size size = GetParam();
    scene = buildPreviewScene(test::generatedLayout(size.width, size.depth, size.density));
    const RuntimeExportResult result = exportRuntime(*scene, folder);
    ASSERT_TRUE(result.ok()) << result.error;
    const test::RuntimeCheck check = test::readRuntimeScene(folder, false);
    EXPECT_THAT(check.problems, ::testing::IsEmpty());
    EXPECT_GT(check.scene.vertexCount, 0u);
    EXPECT_EQ(result.summary.skippedTriangles, 0u);
}

INSTANTIATE_TEST_SUITE_P(Corners, EveryLayoutSize,
                         ::testing::Values(Size{30, 20, 0}, Size{80, 60, 1}, Size{80, 20, 0.5},
                                           Size{30, 60, 1}, Size{57, 43, 0.82}));

} // namespace
} // namespace arena
