/*
 * Tests the material helpers against a private resource folder. It checks OAMaterial's fallback
 * from texture maps to plain colour and numbers, the texture cache, the glow and decal materials,
 * OAFitBox's per-face copies, resourceDir's lookup and the committed maps themselves. The suite
 * writes small probe PNGs and one broken file into a per-process temporary folder. Each fixture
 * test points ARENA_RESOURCES at that folder before it runs and removes the variable afterwards.
 * Because the texture cache lives for the whole process, the probe names must not match real
 * material names, and a file once loaded stays cached even after it is deleted.
 */
#include "gui_app.h"
#include "hall/materials.h"
#include "hall/resources.h"
#include "hall/sign_image.h"
#include "hall/texture.h"
#include "scenegraph/primitives.h"

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace arena {
namespace {

namespace fs = std::filesystem;

// A resource folder of our own with maps under names no real material uses, so the
// process-wide cache cannot mix them up with the committed ones.
class Materials : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::ensureGuiApp();
        // The process id keeps concurrent runs of the suite from sharing or deleting each other's
        // folder.
        dir = fs::temp_directory_path() / ("scene-materials-" + std::to_string(::getpid()));
        fs::create_directories(dir / "materials");
        writeImage("probe_tex_basecolor.png", Qt::red);
        writeImage("probe_tex_roughness.png", Qt::gray);
        writeImage("probe_tex_normal.png", QColor(128, 128, 255));
        writeImage("probe_bump_normal.png", QColor(128, 128, 255));
        // Text under a PNG name, so loading it fails.
        std::ofstream(dir / "materials" / "probe_broken_basecolor.png") << "not an image";
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
    // Overwrite is 1, so any value already in the environment is replaced for the test.
    void SetUp() override { setenv("ARENA_RESOURCES", dir.c_str(), 1); }
    void TearDown() override { unsetenv("ARENA_RESOURCES"); }

    static void writeImage(const std::string& name, QColor colour) {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString((dir / "materials" / name).string())));
    }

    // Every map slot, used or not, is expected to repeat both ways with 8× anisotropy and linear
    // mipmaps.
    static void expectRepeatFiltered(const MaterialProperty& p) {
        EXPECT_EQ(p.wrapS, WrapMode::Repeat);
        EXPECT_EQ(p.wrapT, WrapMode::Repeat);
        EXPECT_EQ(p.maxAnisotropy, 8);
        EXPECT_EQ(p.mipFilter, FilterMode::Linear);
    }

    static inline fs::path dir;
};

TEST_F(Materials, WithoutFilesTheArgumentsAreThePlainValues) {
    auto m = OAMaterial("probe_plain", 0x123456, 0.3, 0.7);
    EXPECT_EQ(m->name, "probe_plain");
    EXPECT_EQ(m->lightingModel, LightingModel::PhysicallyBased);
    EXPECT_EQ(m->diffuse.color(), QColor(0x12, 0x34, 0x56));
    EXPECT_FLOAT_EQ(m->metalness.number(-1), 0.3f);
    EXPECT_FLOAT_EQ(m->roughness.number(-1), 0.7f);
    EXPECT_TRUE(m->normal.isEmpty());
    EXPECT_TRUE(m->emission.isEmpty());
    for (const auto* p : {&m->diffuse, &m->normal, &m->roughness})
        expectRepeatFiltered(*p);
    EXPECT_NE(m, OAMaterial("probe_plain", 0x123456, 0.3, 0.7)) << "every call makes a new material";
}

TEST_F(Materials, FilesReplaceColourAndRoughnessAndAddTheNormalMap) {
    // The two calls pass opposite colours and roughness, yet both get the same cached images, so
    // the maps win; metalness stays each call's own argument.
    auto a = OAMaterial("probe_tex", 0x000000, 0.25, 0.9);
    auto b = OAMaterial("probe_tex", 0xFFFFFF, 0.75, 0.1);
    ASSERT_TRUE(a->diffuse.isImage());
    EXPECT_EQ(a->diffuse.image(), b->diffuse.image());
    EXPECT_EQ(a->diffuse.image(), texture("probe_tex_basecolor.png"));
    EXPECT_TRUE(a->roughness.isImage());
    EXPECT_EQ(a->roughness.image(), b->roughness.image());
    EXPECT_FLOAT_EQ(a->metalness.number(), 0.25f);
    EXPECT_FLOAT_EQ(b->metalness.number(), 0.75f);
    ASSERT_TRUE(a->normal.isImage());
    // The normal map comes only from the file, at intensity 0.65.
    EXPECT_FLOAT_EQ(a->normal.intensity, 0.65f);
    for (const auto* p : {&a->diffuse, &a->normal, &a->roughness})
        expectRepeatFiltered(*p);
}

TEST_F(Materials, TextureCacheKeepsOnlyLoadedFiles) {
    EXPECT_EQ(texture("probe_late.png"), nullptr);
    EXPECT_EQ(texture("probe_broken_basecolor.png"), nullptr);
    // The name climbs out of the materials folder and back into it, reaching a file that exists,
    // and is still refused.
    EXPECT_EQ(texture("../materials/probe_tex_normal.png"), nullptr);
    EXPECT_EQ(texture(""), nullptr);
    // The failed name was not remembered: once the file exists it loads, and then stays.
    writeImage("probe_late.png", Qt::blue);
    auto late = texture("probe_late.png");
    ASSERT_NE(late, nullptr);
    // Deleting the file afterwards does not evict it: the same image object still comes back.
    fs::remove(dir / "materials" / "probe_late.png");
    EXPECT_EQ(texture("probe_late.png"), late);
    // A broken base colour falls back to the colour.
    EXPECT_EQ(OAMaterial("probe_broken", 0x00FF00, 0, 0.5)->diffuse.color(), QColor(0, 255, 0));
}

TEST_F(Materials, GlowIsAnEmitter) {
    // The colour goes to both diffuse and emission, with the intensity as given.
    auto m = glow(0xFF0000, 2.0);
    EXPECT_EQ(m->name, "emitter");
    EXPECT_EQ(m->diffuse.color(), QColor(255, 0, 0));
    EXPECT_FLOAT_EQ(m->roughness.number(), 0.3f);
    EXPECT_FLOAT_EQ(m->metalness.number(), 0.0f);
    EXPECT_EQ(m->emission.color(), QColor(255, 0, 0));
    EXPECT_FLOAT_EQ(m->emission.intensity, 2.0f);
}

TEST_F(Materials, DecalShowsAndFaintlyEmitsTheSignImage) {
    auto m = decalMaterial("ALPHA", "GEAR UP / PLAY ON", 0xDE7055, true);
    auto image = signImage("ALPHA", "GEAR UP / PLAY ON", 0xDE7055, true);
    EXPECT_EQ(m->name, "decal");
    EXPECT_EQ(m->diffuse.image(), image);
    EXPECT_EQ(m->emission.image(), image);
    // The sign image serves as both colour and a faint emission at 0.07.
    EXPECT_FLOAT_EQ(m->emission.intensity, 0.07f);
    EXPECT_FLOAT_EQ(m->roughness.number(), 0.83f);
}

TEST_F(Materials, FitBoxScalesEachFaceOfATexturedBox) {
    auto textured = OAMaterial("probe_tex", 0, 0, 0.5);
    auto geometry = box(4, 3, 2); // w, h, l
    OAFitBox(*geometry, textured);
    const auto& faces = geometry->materials();
    ASSERT_EQ(faces.size(), 6u);
    // Each pair is half the face's sides. Faces 0 and 2 are the 4 × 3 sides (2, 1.5), faces 1 and
    // 3 the 2 × 3 sides (1, 1.5), and faces 4 and 5 the 4 × 2 sides (2, 1).
    const float expected[6][2] = {{2, 1.5f}, {1, 1.5f}, {2, 1.5f}, {1, 1.5f}, {2, 1}, {2, 1}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // Each face must get its own copy, distinct from the input and from every earlier face, so
        // scaling one face never reaches another.
        EXPECT_NE(faces[i], textured);
        for (int j = 0; j < i; ++j)
            EXPECT_NE(faces[i], faces[j]);
        const Mat4 want = Mat4::scaling({expected[i][0], expected[i][1], 1});
        EXPECT_EQ(faces[i]->diffuse.contentsTransform, want);
        EXPECT_EQ(faces[i]->normal.contentsTransform, want);
        EXPECT_EQ(faces[i]->roughness.contentsTransform, want);
        EXPECT_EQ(faces[i]->diffuse.image(), textured->diffuse.image());
    }
    EXPECT_EQ(textured->diffuse.contentsTransform, Mat4::identity()) << "the original stays untouched";
}

TEST_F(Materials, FitBoxSharesPlainColourMaterialsEvenWithMaps) {
    // probe_plain has no maps and probe_bump only a normal map; without a base-colour or roughness
    // image the box keeps one shared material and no transform is scaled.
    for (const char* name : {"probe_plain", "probe_bump"}) {
        SCOPED_TRACE(name);
        auto plain = OAMaterial(name, 0x808080, 0, 0.5);
        auto geometry = box(4, 3, 2);
        OAFitBox(*geometry, plain);
        ASSERT_EQ(geometry->materials().size(), 1u);
        EXPECT_EQ(geometry->materials()[0], plain);
        EXPECT_EQ(plain->normal.contentsTransform, Mat4::identity());
    }
    EXPECT_TRUE(OAMaterial("probe_bump", 0, 0, 0.5)->normal.isImage());
}

TEST(ResourceDir, EnvironmentFirstThenTheSourceTree) {
    // A non-empty variable wins as given. An empty one is treated like an unset one, and both fall
    // back to resources under the source tree.
    setenv("ARENA_RESOURCES", "/some/where", 1);
    EXPECT_EQ(resourceDir(), fs::path("/some/where"));
    setenv("ARENA_RESOURCES", "", 1);
    EXPECT_EQ(fs::weakly_canonical(resourceDir()),
              fs::weakly_canonical(fs::path(ARENA_SOURCE_DIR) / "resources"));
    unsetenv("ARENA_RESOURCES");
    EXPECT_EQ(fs::weakly_canonical(resourceDir()),
              fs::weakly_canonical(fs::path(ARENA_SOURCE_DIR) / "resources"));
}

// The committed maps exist, are square and repeat without a visible seam: the step across the
// wrap-around edge is no larger than a typical step between neighbouring texels.
TEST(CommittedMaps, ExistAndTileSeamlessly) {
    const fs::path folder = fs::path(ARENA_SOURCE_DIR) / "resources" / "materials";
    for (const char* name : {"steel", "fiberglass_sand", "fiberglass_graphite", "fiberglass_blue", "concrete",
                             "coated", "rubber"})
        for (const char* suffix : {"_basecolor.png", "_roughness.png", "_normal.png"}) {
            const std::string file = std::string(name) + suffix;
            SCOPED_TRACE(file);
            QImage image(QString::fromStdString((folder / file).string()));
            ASSERT_FALSE(image.isNull());
            ASSERT_EQ(image.size(), QSize(512, 512));
            image = image.convertToFormat(QImage::Format_RGB32);
            auto step = [&](int x0, int y0, int x1, int y1) {
                const QRgb a = image.pixel(x0, y0), b = image.pixel(x1, y1);
                return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                       std::abs(qBlue(a) - qBlue(b));
            };
            double seamX = 0, seamY = 0, insideX = 0, insideY = 0;
            for (int i = 0; i < 512; ++i) {
                seamX += step(511, i, 0, i);
                seamY += step(i, 511, i, 0);
                // k runs 0, 73, …, 438, seven samples per row or column, so dividing by 7 averages
                // the inner steps. The seam may reach 1.5 times that average plus one unit per
                // line, 512 in all.
                for (int k = 0; k < 511; k += 73) {
                    insideX += step(k, i, k + 1, i) / 7.0;
                    insideY += step(i, k, i, k + 1) / 7.0;
                }
            }
            EXPECT_LE(seamX, 1.5 * insideX + 512);
            EXPECT_LE(seamY, 1.5 * insideY + 512);
        }
    QImage reflection(QString::fromStdString((folder / "interior_reflection.png").string()));
    ASSERT_FALSE(reflection.isNull());
    // The reflection map must be twice as wide as high.
    EXPECT_EQ(reflection.width(), 2 * reflection.height());
}

} // namespace
} // namespace arena
