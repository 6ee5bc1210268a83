/*
 * Tests buildPreviewScene, previewStats, finishTint and previewCamera on hand-written layouts and
 * on a generated one. Placed props are the geometry-less root children ahead of the editor's light
 * group, and the dressed hall follows that group; props() relies on this order. The tests check
 * lane dash spacing, how props are cloned and tinted, and how their materials are keyed by wear.
 * They also check how unknown asset types and materials are handled, that malformed documents
 * still build, and both camera views.
 */
#include "gui_app.h"
#include "hall/preview_scene.h"
#include "layouts.h"
#include "scene_helpers.h"

#include <gtest/gtest.h>
#include <map>

namespace arena {
namespace {

class PreviewScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureGuiApp(); }

    // The root's children that are placed props: unnamed nodes without geometry before the
    // editor's lights.
    static std::vector<NodePtr> props(const Scene& s) {
        std::vector<NodePtr> out;
        for (const auto& c : s.rootNode()->children()) {
            // Stopping at EditorLighting keeps the dressed hall's nodes out, and skipping nodes
            // with geometry leaves out the lane dashes.
            if (c->name() == "EditorLighting")
                break;
            if (!c->geometry())
                out.push_back(c);
        }
        return out;
    }
};

TEST_F(PreviewScene, LaneDashesOfAFortyByTwentyFiveLayout) {
    auto s = buildPreviewScene(test::hallLayout(40, 25));
    // Dashes are the 0.016-high boxes: 0.06 × 0.6 ones run along z and are grouped by x, while 0.6
    // × 0.06 ones run along x and are grouped by z.
    std::map<float, std::vector<float>> alongZ, alongX; // x → z positions, z → x positions
    for (const auto& c : s->rootNode()->children()) {
        if (!c->geometry() || !std::holds_alternative<BoxShape>(c->geometry()->shape()))
            continue;
        const auto& b = test::boxOf(*c);
        if (b.height != 0.016f)
            continue;
        EXPECT_FLOAT_EQ(c->position().y, 0.006f);
        EXPECT_EQ(c->geometry()->firstMaterial()->name, "yellow");
        if (b.width == 0.06f && b.length == 0.6f)
            alongZ[c->position().x].push_back(c->position().z);
        else if (b.width == 0.6f && b.length == 0.06f)
            alongX[c->position().z].push_back(c->position().x);
    }
    ASSERT_EQ(alongZ.size(), 2u);
    ASSERT_EQ(alongX.size(), 2u);
    // For 40 by 25 the z lines sit at 20 ± 1.5 and hold 16 dashes from 1 to 23.5, a pitch of 22.5
    // / 15 = 1.5. The x lines at 12.5 ± 1.5 hold 26 dashes from 1 to 38.5, the same pitch.
    for (float x : {18.5f, 21.5f}) {
        ASSERT_EQ(alongZ[x].size(), 16u);
        EXPECT_FLOAT_EQ(alongZ[x].front(), 1.0f);
        EXPECT_FLOAT_EQ(alongZ[x].back(), 23.5f);
    }
    for (float z : {11.0f, 14.0f}) {
        ASSERT_EQ(alongX[z].size(), 26u);
        EXPECT_FLOAT_EQ(alongX[z].front(), 1.0f);
        EXPECT_FLOAT_EQ(alongX[z].back(), 38.5f);
    }
}

TEST_F(PreviewScene, NarrowExtentsDrawNoDashesThatWay) {
    struct Case {
        double W, D;
        int alongZ, alongX;
    };
    // A 1 m extent gets no dashes across it, while the other direction still gets 32 for 25 m or
    // 52 for 40 m; 1.01 by 1.01 gives two each way.
    for (const Case& c : {Case{1.0, 25, 32, 0}, Case{40, 1.0, 0, 52}, Case{1.01, 1.01, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << c.W << " x " << c.D);
        auto s = buildPreviewScene(test::hallLayout(c.W, c.D));
        int z = 0, x = 0;
        for (const auto& n : s->rootNode()->children())
            if (n->geometry() && std::holds_alternative<BoxShape>(n->geometry()->shape()) &&
                test::boxOf(*n).height == 0.016f)
                (test::boxOf(*n).width == 0.06f ? z : x)++;
        EXPECT_EQ(z, c.alongZ);
        EXPECT_EQ(x, c.alongX);
    }
}

TEST_F(PreviewScene, StatsLine) {
    auto layout = test::hallLayout(40, 25);
    layout["props"] = nlohmann::json::array();
    for (int i = 0; i < 31; ++i)
        layout["props"].push_back({{"id", i}});
    // 40 × 25 = 1000 m², then the dimensions and the number of props; a document that is not an
    // object reports zeros.
    EXPECT_EQ(previewStats(layout), "1000 m²     /     40 × 25 m     /     31 modules");
    EXPECT_EQ(previewStats(nlohmann::json::array()), "0 m²     /     0 × 0 m     /     0 modules");
}

TEST_F(PreviewScene, DefaultLayoutPropsAreClonedTintedAndDetailed) {
    const auto layout = test::generatedLayout();
    auto s = buildPreviewScene(layout);
    const auto placed = props(*s);
    // One placed node per prop in the document: 26 for the generator's default parameters and
    // seed.
    ASSERT_EQ(placed.size(), layout["props"].size());
    ASSERT_EQ(placed.size(), 26u);

    // Prop 0: a wall at (3.5, 5) turned 270°.
    const auto& wall = placed[0];
    test::expectNear(wall->position(), {3.5f, 0, 5});
    // The layout's rotation in degrees becomes a negative yaw in radians, so 270 gives about
    // −4.712; the layout position (3.5, 5) lands on x and z.
    EXPECT_NEAR(wall->eulerAngles().y, -270 * 3.14159265f / 180, 1e-4);
    ASSERT_EQ(wall->children().size(), 9u + 1u) << "nine parts and one detail node";
    const double f = finishTint(layout["props"][0]["finish_seed"].get<std::uint32_t>());
    const auto& panel = *wall->children()[0]->geometry();
    EXPECT_EQ(panel.firstMaterial()->name, "fiberglass_sand");
    // The tint is applied as a grey multiply colour: red equals the tint and also equals blue.
    EXPECT_NEAR(panel.firstMaterial()->multiply.color().redF(), f, 1e-3);
    EXPECT_EQ(panel.firstMaterial()->multiply.color().redF(),
              panel.firstMaterial()->multiply.color().blueF());

    // Fibreglass gets its own geometry per prop; steel stays shared with the template.
    for (std::size_t k = 1; k < placed.size(); ++k)
        if (layout["props"][k]["type"] == "wall") {
            // Fibreglass part 0 gets its own geometry per prop, while steel part 1 keeps the
            // shared geometry with a white multiply.
            EXPECT_NE(placed[k]->children()[0]->geometry(), wall->children()[0]->geometry());
            EXPECT_EQ(placed[k]->children()[1]->geometry(), wall->children()[1]->geometry());
            EXPECT_EQ(placed[k]->children()[1]->geometry()->firstMaterial()->multiply.color(),
                      QColor(Qt::white));
            break;
        }

    // The rest of the root, in order.
    const auto& root = s->rootNode()->children();
    std::vector<std::string> tail;
    bool seen = false;
    for (const auto& c : root) {
        // Named children from EditorLighting onwards, with runs of equal names folded into one,
        // give the dressed hall's order.
        seen = seen || c->name() == "EditorLighting";
        if (seen && !c->name().empty() && (tail.empty() || tail.back() != c->name()))
            tail.push_back(c->name());
    }
    EXPECT_EQ(tail, (std::vector<std::string>{"EditorLighting", "OAInterior", "OALighting", "Floor joint",
                                              "Spawn rubber inset"}));
    EXPECT_TRUE(s->rootNode()->childNamed("OAInterior")->isHidden());
    EXPECT_FALSE(s->rootNode()->childNamed("EditorLighting")->isHidden());
}

TEST_F(PreviewScene, FinishTintUsesOnlyBitsSixteenToTwentyThree) {
    // 0xFF in bits 16 to 23 gives 1.08 and 0x00 gives 0.86; the other bits make no difference.
    EXPECT_DOUBLE_EQ(finishTint(0x00FF0000), 1.08);
    EXPECT_DOUBLE_EQ(finishTint(0xFF00FFFF), 0.86);
    EXPECT_DOUBLE_EQ(finishTint(0x12345678), finishTint(0x00340000));
}

TEST_F(PreviewScene, EditorLightsAndKeyedMaterials) {
    auto layout = test::generatedLayout(30, 20, 0.5, 1.0);
    auto s = buildPreviewScene(layout);
    const auto& lights = s->rootNode()->childNamed("EditorLighting")->children();
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0]->light()->type, LightType::Ambient);
    EXPECT_EQ(lights[0]->light()->color, rgbColor(0xC4D5DB));
    EXPECT_EQ(lights[0]->light()->intensity, 220);
    const Light& sun = *lights[1]->light();
    EXPECT_EQ(sun.type, LightType::Directional);
    EXPECT_EQ(sun.color, rgbColor(0xFFE9C1));
    EXPECT_EQ(sun.intensity, 900);
    EXPECT_TRUE(sun.castsShadow);
    EXPECT_EQ(sun.shadowMapSize, QSize(2048, 2048));
    EXPECT_EQ(sun.shadowRadius, 4);
    EXPECT_EQ(sun.orthographicScale, 30);
    // Rotations in radians about x, y and z.
    test::expectNear(lights[1]->eulerAngles(), {-1.0f, -0.4f, -0.4f});

    // Wear 1: normal intensity 1, roughness intensity 1.2 on the keyed materials.
    const auto& placed = props(*s);
    ASSERT_FALSE(placed.empty());
    for (const auto& part : placed[0]->children()) {
        // Holder children without geometry are skipped.
        if (!part->geometry())
            continue;
        const auto& m = *part->geometry()->firstMaterial();
        EXPECT_FLOAT_EQ(m.normal.intensity, 1.0f) << m.name;
        EXPECT_FLOAT_EQ(m.roughness.intensity, 1.2f) << m.name;
    }
}

TEST_F(PreviewScene, UnknownTypesAreLeftOutAndUnknownMaterialsAreSteel) {
    nlohmann::json layout = test::hallLayout(30, 20);
    layout["assets"] = {
        {{"type", "crate"},
         {"parts",
          {{{"shape", "box"}, {"material", "gold"}, {"position", {0, 0, 0.5}}, {"size", {1, 1, 1}}},
           {{"shape", "cylinder"},
            {"material", "yellow"},
            {"position", {1, 2, 3}},
            {"size", {0.5, 0.5, 2}}}}}}};
    layout["props"] = {{{"id", 0}, {"type", "spaceship"}, {"position", {5, 5, 0}}},
                       {{"id", 1}, {"type", "crate"}, {"position", {6, 7, 0}}, {"rotation", 90}}};
    auto s = buildPreviewScene(layout);
    auto placed = props(*s);
    // The spaceship prop names no asset and is left out. The crate's position (6, 7, 0) maps to x
    // 6 and z 7.
    ASSERT_EQ(placed.size(), 1u);
    test::expectNear(placed[0]->position(), {6, 0, 7});
    ASSERT_EQ(placed[0]->children().size(), 2u);
    // The unknown material gold falls back to steel.
    EXPECT_EQ(placed[0]->children()[0]->geometry()->firstMaterial()->name, "steel");
    const auto& drum = *placed[0]->children()[1];
    const auto& cyl = std::get<CylinderShape>(drum.geometry()->shape());
    // The radius is half the first size entry and the height the third; the part's position (1, 2,
    // 3) becomes (1, 3, 2), swapping layout y and z.
    EXPECT_FLOAT_EQ(cyl.radius, 0.25f);
    EXPECT_FLOAT_EQ(cyl.height, 2);
    EXPECT_EQ(cyl.radialSegments, 24);
    test::expectNear(drum.position(), {1, 3, 2});
    EXPECT_EQ(drum.geometry()->firstMaterial()->name, "yellow");
}

TEST_F(PreviewScene, HostileDocumentsBuildWithoutThrowing) {
    // Null, an array, and documents full of wrong types, out-of-range numbers and malformed parts
    // must still yield a scene. Stats and camera must not throw on them either.
    const nlohmann::json docs[] = {
        nullptr,
        nlohmann::json::array({1, 2}),
        {{"parameters", "wide"}},
        {{"parameters", {{"width", "40 m"}, {"depth", 1e308}, {"wear", "x"}}},
         {"assets", 3},
         {"props", "none"}},
        {{"parameters", {{"width", -5}, {"depth", nullptr}}},
         {"assets", {{{"type", 1}}, {{"type", "a"}, {"parts", {1, {{"shape", {}}}, {{"size", "big"}}}}}}},
         {"props",
          {1,
           {{"type", "a"}, {"position", "here"}, {"rotation", "abc"}, {"finish_seed", -5}, {"id", 1e300}}}}},
    };
    for (const auto& doc : docs) {
        SCOPED_TRACE(doc.dump());
        ScenePtr s;
        EXPECT_NO_THROW(s = buildPreviewScene(doc));
        EXPECT_NE(s, nullptr);
        EXPECT_NO_THROW(previewStats(doc));
        EXPECT_NO_THROW(previewCamera(doc, false));
    }
}

TEST_F(PreviewScene, CamerasOfBothViews) {
    const auto layout = test::hallLayout(40, 25);
    struct Case {
        bool top;
        Vec3 position;
    };
    // Both views look at the floor centre (20, 0, 12.5). The top view sits 40 above it and 0.001
    // off in z, the other at (34.8, 31.2, 36).
    for (const Case& c : {Case{false, {34.8f, 31.2f, 36}}, Case{true, {20, 40, 12.501f}}}) {
        SCOPED_TRACE(c.top);
        auto [node, target] = previewCamera(layout, c.top);
        test::expectNear(target, {20, 0, 12.5f});
        test::expectNear(node->position(), c.position);
        const Camera& cam = *node->camera();
        EXPECT_TRUE(cam.usesOrthographicProjection);
        EXPECT_FLOAT_EQ(cam.orthographicScale, 19.6f);
        EXPECT_EQ(cam.zFar, 400);
        EXPECT_TRUE(cam.wantsHDR);
        EXPECT_FLOAT_EQ(cam.bloomIntensity, 0.18f);
        const Vec3 look = node->worldTransform().transformVector({0, 0, -1});
        // The camera's −z axis must point at the target, within 1e-3 after normalising.
        test::expectNear(normalize(look), normalize(target - node->position()), 1e-3f);
    }
    EXPECT_NE(previewCamera(layout, true).node, previewCamera(layout, true).node)
        << "a new camera every time";
}

} // namespace
} // namespace arena
