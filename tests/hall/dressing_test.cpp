/*
 * Checks what OADressScene adds to a scene that already holds an "EditorLighting" group. It covers
 * the counts and order of the floor joints and spawn insets at the root, and of the parts in the
 * height-scaled "OAInterior" and "OALighting" groups. It also checks the spot-light grid, the
 * signs and a few rod ends. Each fixture test builds its hall through hall(), which dresses a
 * scene from hallLayout's bare parameters, and reads the groups back by name from the root's
 * direct children. OASetInterior is checked as the switch between the dressed groups and the
 * editor lights, and OAConfigureCamera as the shared camera look.
 */
#include "gui_app.h"
#include "hall/dressing.h"
#include "hall/sign_image.h"
#include "layouts.h"
#include "scene_helpers.h"

#include <cmath>
#include <gtest/gtest.h>
#include <set>

namespace arena {
namespace {

using test::count;
using test::label;

constexpr float pi = 3.14159265358979323846f;

class Dressing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureGuiApp(); }

    // A scene holding only the editor's light group, dressed like the preview does it.
    static ScenePtr hall(double W, double D) {
        auto scene = Scene::create();
        // The editor group goes in first, so it stays the root's first child and the dressed nodes
        // follow it, as NodeOrderOfASmallHall expects.
        scene->rootNode()->addChild(Node::create("EditorLighting"));
        OADressScene(*scene, test::hallLayout(W, D));
        return scene;
    }
    // Both lookups dereference childNamed at once, so they assume OADressScene added each group as
    // a direct child of the root.
    static const Node& interior(const Scene& s) { return *s.rootNode()->childNamed("OAInterior"); }
    static const Node& lighting(const Scene& s) { return *s.rootNode()->childNamed("OALighting"); }

    // Collects the spot lights of the lighting group in child order; the grid test recovers each
    // spot's cell from that order. Every child is assumed to carry a light, since light() is
    // dereferenced unchecked.
    static std::vector<const Node*> spots(const Scene& s) {
        std::vector<const Node*> out;
        for (const auto& c : lighting(s).children())
            if (c->light()->type == LightType::Spot)
                out.push_back(c.get());
        return out;
    }
};

TEST_F(Dressing, CountsOfAThirtyByTwentyHall) {
    auto s = hall(30, 20);
    const Node& root = *s->rootNode();
    const Node& in = interior(*s);
    int jointsAlongZ = 0, jointsAlongX = 0;
    // A joint whose box width is under 0.1 (0.013 in the small hall) counts as running along z;
    // every other joint counts as running along x.
    for (const auto& c : root.children())
        if (c->name() == "Floor joint")
            (test::boxOf(*c).width < 0.1f ? jointsAlongZ : jointsAlongX)++;
    EXPECT_EQ(jointsAlongZ, 7);
    EXPECT_EQ(jointsAlongX, 5);
    EXPECT_EQ(count(root, "Spawn rubber inset"), 2);

    // Several counts are multiples of others: 8 acoustic ribs per panel, 4 anchor bolts per
    // column, two 0.016 rods per collar and two 0.012 rods per luminaire housing.
    EXPECT_EQ(count(in, "Wall rib"), 16);
    EXPECT_EQ(count(in, "Clerestory"), 16);
    EXPECT_EQ(count(in, "Acoustic panel"), 10);
    EXPECT_EQ(count(in, "Acoustic rib"), 80);
    EXPECT_EQ(count(in, "Steel column"), 10);
    EXPECT_EQ(count(in, "Base plate"), 10);
    EXPECT_EQ(count(in, "Truss flange"), 10);
    EXPECT_EQ(count(in, "rod 0.022"), 40);  // anchor bolts
    EXPECT_EQ(count(in, "rod 0.035"), 100); // 10 web steps of two diagonals in each of 5 frames
    EXPECT_EQ(count(in, "rod 0.26"), 2);    // ducts
    EXPECT_EQ(count(in, "rod 0.287"), 16);  // 8 collars per duct
    EXPECT_EQ(count(in, "rod 0.016"), 32);
    EXPECT_EQ(count(in, "Luminaire housing"), 6);
    EXPECT_EQ(count(in, "Diffuser"), 6);
    EXPECT_EQ(count(in, "rod 0.012"), 12);
    EXPECT_EQ(count(in, "sign"), 8);
    // Three lights for the hall itself (one ambient and two directional, as the order test shows),
    // a spot and an omni for each of the 6 luminaires, and 2 more omnis.
    EXPECT_EQ(lighting(*s).children().size(), 3u + 6 + 6 + 2);

    // The last clerestory of an end wall reaches past the hall's width.
    float reach = 0;
    // reach is the largest right edge, centre x plus half the box width; 30.25 puts it 0.25 beyond
    // the 30 m wall.
    for (const auto& c : in.children())
        if (c->name() == "Clerestory")
            reach = std::max(reach, c->position().x + test::boxOf(*c).width / 2);
    EXPECT_NEAR(reach, 30.25f, 1e-4);
}

// The runtime export writes nodes in this order, so it is part of the contract.
TEST_F(Dressing, NodeOrderOfASmallHall) {
    // A 6 by 5 hall is small enough to list every node: two rib and clerestory pairs per end wall,
    // two panels per side wall, two columns and four luminaires.
    auto s = hall(6, 5);
    std::vector<std::string> root = test::labels(*s->rootNode());
    EXPECT_EQ(root, (std::vector<std::string>{"EditorLighting", "OAInterior", "OALighting", "Floor joint",
                                              "Floor joint", "Spawn rubber inset", "Spawn rubber inset"}));
    EXPECT_EQ(test::boxOf(*s->rootNode()->children()[3]).width, 0.013f) << "joints along z come first";

    // want is built up in the expected child order; add appends a group of labels the given number
    // of times.
    std::vector<std::string> want = {"Acoustic roof"};
    auto add = [&](std::initializer_list<const char*> items, int times = 1) {
        for (int t = 0; t < times; ++t)
            want.insert(want.end(), items.begin(), items.end());
    };
    // Each end wall is followed by its skirting, its sign and then its rib and clerestory pairs;
    // each side wall by its skirting, its panels each trailed by 8 ribs, and its sign last.
    for (int end = 0; end < 2; ++end) {
        add({"End wall", "Impact skirting", "sign"});
        add({"Wall rib", "Clerestory"}, 2);
    }
    for (int side = 0; side < 2; ++side) {
        add({"Side wall", "Impact skirting"});
        for (int panel = 0; panel < 2; ++panel) {
            add({"Acoustic panel"});
            add({"Acoustic rib"}, 8);
        }
        add({"sign"});
    }
    for (int column = 0; column < 2; ++column) {
        add({"Steel column", "Base plate"});
        add({"rod 0.022"}, 4);
    }
    add({"Truss flange", "Truss flange"});
    add({"rod 0.035"}, 6);
    // Each duct rod is followed by its collars, and each collar by its two 0.016 rods.
    for (int duct = 0; duct < 2; ++duct) {
        add({"rod 0.26"});
        add({"rod 0.287", "rod 0.016", "rod 0.016"}, 2);
    }
    add({"Luminaire housing", "Diffuser", "rod 0.012", "rod 0.012"}, 4);
    add({"Spawn canopy", "Team strip", "sign", "rod 0.019", "rod 0.019"}, 2);
    add({"Objective gantry", "Objective light", "sign", "sign", "rod 0.014", "rod 0.014"});
    EXPECT_EQ(test::labels(interior(*s)), want);

    // The four light labels stand for the light types named here.
    const std::string ambient = "light 0", directional = "light 1", spot = "light 2", omni = "light 3";
    std::vector<std::string> lights = {ambient, directional, directional};
    // The luminaires give a spot then an omni each, interleaved, and two more omnis close the
    // list.
    for (int i = 0; i < 4; ++i)
        lights.insert(lights.end(), {spot, omni});
    lights.insert(lights.end(), {omni, omni});
    EXPECT_EQ(test::labels(lighting(*s)), lights);
}

TEST_F(Dressing, SmallExtentsSkipTheirLoops) {
    struct Case {
        double W, D;
        int joints, ribs, columns, panels, collars;
    };
    // A 2 by 2 hall has no floor joints while 2.01 by 2.01 has two, so the joint loops start just
    // past 2. A 1 m width drops the wall ribs and columns, and a 1 m depth drops the acoustic
    // panels and duct collars.
    for (const Case& c : {Case{2, 2, 0, 2, 2, 2, 2}, Case{2.01, 2.01, 2, 2, 2, 2, 2},
                          Case{1, 30, 7, 0, 0, 16, 24}, Case{30, 1, 7, 16, 10, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.W << " x " << c.D);
        auto s = hall(c.W, c.D);
        EXPECT_EQ(count(*s->rootNode(), "Floor joint"), c.joints);
        EXPECT_EQ(count(interior(*s), "Wall rib"), c.ribs);
        EXPECT_EQ(count(interior(*s), "Steel column"), c.columns);
        EXPECT_EQ(count(interior(*s), "Acoustic panel"), c.panels);
        EXPECT_EQ(count(interior(*s), "rod 0.287"), c.collars);
    }
}

TEST_F(Dressing, LuminaireGridsAndTheirShadowCasters) {
    struct Case {
        double W, D;
        int nx, ny;
        std::set<std::pair<int, int>> casters;
    };
    for (const Case& c :
         {Case{30, 20, 3, 2, {{1, 0}, {1, 1}}}, Case{80, 60, 6, 5, {{3, 2}}}, Case{40, 30, 3, 3, {{1, 1}}}}) {
        SCOPED_TRACE(testing::Message() << c.W << " x " << c.D);
        auto s = hall(c.W, c.D);
        auto all = spots(*s);
        // The spot count must equal the grid size before indexing, e.g. 3 × 2 = 6 for 30 by 20.
        ASSERT_EQ(all.size(), static_cast<std::size_t>(c.nx * c.ny));
        std::set<std::pair<int, int>> casters;
        for (std::size_t k = 0; k < all.size(); ++k) {
            const Node& n = *all[k];
            const Light& l = *n.light();
            // j, the z index, varies fastest. With ny 2, k 3 gives i 1 and j 1, so the expected
            // position is x 1.5 × 30 / 3 = 15, z 1.5 × 20 / 2 = 15, at local height 6.
            const int i = static_cast<int>(k) / c.ny, j = static_cast<int>(k) % c.ny;
            test::expectNear(n.position(), {static_cast<float>((i + 0.5) * c.W / c.nx), 6.0f,
                                            static_cast<float>((j + 0.5) * c.D / c.ny)});
            // The expected casters are column 1 of 3 in both rows for 30 by 20, cell (3, 2) of 6
            // by 5, and cell (1, 1) of 3 by 3.
            if (l.castsShadow)
                casters.insert({i, j});
            // The first row along z (j 0) gets one colour and every other row another.
            EXPECT_EQ(l.color, rgbColor(j == 0 ? 0xFFE4BD : 0xCCE1EE));
            EXPECT_EQ(l.intensity, 1700);
            EXPECT_EQ(l.spotInnerAngle, 75);
            EXPECT_EQ(l.spotOuterAngle, 115);
            EXPECT_EQ(l.attenuationStartDistance, 2);
            EXPECT_EQ(l.attenuationEndDistance, 23);
            EXPECT_FLOAT_EQ(l.attenuationFalloffExponent, 1.3f);
            EXPECT_EQ(l.shadowMapSize, QSize(2048, 2048));
            EXPECT_EQ(l.shadowRadius, 3);
            EXPECT_EQ(l.shadowMode, ShadowMode::Deferred);
            EXPECT_NEAR(l.shadowColor.alphaF(), 0.75, 0.01);
            // The local −z axis maps to (0, −0.82, 0): the spots point straight down, shortened by
            // the lighting group's 0.82 height scale.
            test::expectNear(n.worldTransform().transformVector({0, 0, -1}), {0, -0.82f, 0});
        }
        EXPECT_EQ(casters, c.casters);
    }
}

TEST_F(Dressing, InteriorSwitchesWithTheEditorLights) {
    auto s = hall(30, 20);
    const auto& root = s->rootNode();
    auto state = [&] {
        return std::vector<bool>{root->childNamed("OAInterior")->isHidden(),
                                 root->childNamed("OALighting")->isHidden(),
                                 root->childNamed("EditorLighting")->isHidden()};
    };
    // Dressing leaves the interior hidden and the editor lights on; OASetInterior(true) flips all
    // three and false flips them back.
    EXPECT_EQ(state(), (std::vector<bool>{true, true, false}));
    OASetInterior(*s, true);
    EXPECT_EQ(state(), (std::vector<bool>{false, false, true}));
    OASetInterior(*s, false);
    EXPECT_EQ(state(), (std::vector<bool>{true, true, false}));

    // Only direct children count; a bare scene is left alone.
    auto bare = Scene::create();
    auto deep = Node::create("EditorLighting");
    auto holder = Node::create();
    holder->addChild(deep);
    bare->rootNode()->addChild(holder);
    // The nested node keeps its visibility, and the call must complete on a scene without
    // OAInterior or OALighting.
    OASetInterior(*bare, true);
    EXPECT_FALSE(deep->isHidden());
}

TEST_F(Dressing, GroupsAreScaledInHeightButTheFloorIsNot) {
    auto s = hall(30, 20);
    EXPECT_EQ(interior(*s).scale(), (Vec3{1, 0.82f, 1}));
    EXPECT_EQ(lighting(*s).scale(), (Vec3{1, 0.82f, 1}));
    const Node& wall = *interior(*s).childNamed("End wall");
    // 6.396 is 7.8 × 0.82, so the point sits 7.8 up in the interior's unscaled frame before the
    // group's height scale applies.
    EXPECT_NEAR(wall.worldTransform().transformPoint({0, 3.9f, 0}).y, 6.396f, 1e-4);
    // The spot at local height 6 lands at 6 × 0.82 = 4.92.
    EXPECT_NEAR(spots(*s)[0]->worldPosition().y, 4.92f, 1e-4);
    // Floor joints sit on the root, so their 0.002 height is not scaled.
    EXPECT_NEAR(s->rootNode()->childNamed("Floor joint")->worldPosition().y, 0.002f, 1e-6);
    EXPECT_EQ(s->background.color(), rgbColor(0x111B22));
    EXPECT_FLOAT_EQ(s->lightingEnvironment.intensity, 1.1f);
}

TEST_F(Dressing, SignsCarryTheirTextsAndFaceIntoTheHall) {
    const float W = 30, D = 20;
    auto s = hall(W, D);
    struct Want {
        const char *title, *subtitle;
        Vec3 centre;
        float width, yaw;
        std::uint32_t accent;
    };
    // Expected signs in child order: two end-wall signs, two side-wall signs, two spawn signs and
    // the two faces of the objective gantry, 0.34 apart back to back.
    const Want want[] = {
        {"THE ARENA", "TACTICS   /   SKILL   /   TEAMWORK", {W / 2, 4.4f, 0.13f}, 8, 0, 0xDE7055},
        {"BRAVO", "02 / DEPLOYMENT ZONE", {W / 2, 4.4f, D - 0.13f}, 8, pi, 0x499EC2},
        {"A / 01", "PLAY BIGGER", {0.23f, 2.5f, D / 2}, 3.4f, pi / 2, 0xDE7055},
        {"B / 02", "PLAY BIGGER", {W - 0.23f, 2.5f, D / 2}, 3.4f, -pi / 2, 0x499EC2},
        {"ALPHA", "GEAR UP / PLAY ON", {W / 2, 2.9f, 1.07f}, 2.4f, 0, 0xDE7055},
        {"BRAVO", "GEAR UP / PLAY ON", {W / 2, 2.9f, D - 1.07f}, 2.4f, pi, 0x499EC2},
        {"CAPTURE", "03 / CENTRAL OBJECTIVE", {W / 2, 3.2f, D / 2 + 0.17f}, 2, 0, 0x499EC2},
        {"CAPTURE", "03 / CENTRAL OBJECTIVE", {W / 2, 3.2f, D / 2 - 0.17f}, 2, pi, 0x499EC2},
    };
    std::vector<const Node*> signs;
    for (const auto& c : interior(*s).children())
        if (label(*c) == "sign")
            signs.push_back(c.get());
    ASSERT_EQ(signs.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(want[k].title);
        const Node& n = *signs[k];
        const auto& plane = std::get<PlaneShape>(n.geometry()->shape());
        EXPECT_FLOAT_EQ(plane.width, want[k].width);
        // Every sign plane is half as high as it is wide.
        EXPECT_FLOAT_EQ(plane.height, want[k].width / 2);
        test::expectNear(n.position(), want[k].centre);
        EXPECT_NEAR(n.eulerAngles().y, want[k].yaw, 1e-5);
        auto material = n.geometry()->firstMaterial();
        EXPECT_EQ(material->name, "decal");
        EXPECT_EQ(material->diffuse.image(),
                  signImage(want[k].title, want[k].subtitle, want[k].accent, true));
        // Facing into the hall: the normal points towards the hall's centre.
        const Vec3 normal = n.worldTransform().transformVector({0, 0, 1});
        const Vec3 toCentre = Vec3{W / 2, 0, D / 2} - n.worldPosition();
        // Signs within 1 of the centre in |x| + |z| are skipped. The objective signs are only 0.17
        // from it, so their normals are not compared against the direction to the centre.
        if (std::abs(toCentre.x) + std::abs(toCentre.z) > 1) {
            EXPECT_GT(normal.x * toCentre.x + normal.z * toCentre.z, 0);
        }
    }
}

TEST_F(Dressing, RodsRunFromEndToEnd) {
    auto s = hall(30, 20);
    const Node& in = interior(*s);
    for (const auto& c : in.children())
        if (label(*c) == "rod 0.26") { // the first duct, from z 0.5 to 19.5 at x 6.6
            // The cylinder's axis is its local y, so ±height/2 maps to the rod's two ends; 19 is
            // 19.5 − 0.5.
            const auto& cyl = std::get<CylinderShape>(c->geometry()->shape());
            EXPECT_FLOAT_EQ(cyl.height, 19);
            EXPECT_EQ(cyl.radialSegments, 12);
            test::expectNear(c->transform().transformPoint({0, cyl.height / 2, 0}), {6.6f, 6.65f, 19.5f});
            test::expectNear(c->transform().transformPoint({0, -cyl.height / 2, 0}), {6.6f, 6.65f, 0.5f});
            break;
        }
    for (const auto& c : in.children())
        if (label(*c) == "rod 0.035") { // the first web diagonal rises towards +z
            // The test takes sqrt(1.49) as the diagonal's length, so half of it along local y
            // reaches the upper end at (1, 7.7, 1).
            test::expectNear(c->transform().transformPoint({0, 0.5f * std::sqrt(1.49f), 0}), {1, 7.7f, 1});
            break;
        }
}

TEST(CameraLook, SharedSettings) {
    Camera c;
    // The bloom value 0.18 set here is the same one the preview cameras are checked for.
    OAConfigureCamera(c);
    EXPECT_TRUE(c.wantsHDR);
    EXPECT_FALSE(c.wantsExposureAdaptation);
    EXPECT_FLOAT_EQ(c.exposureOffset, 0.05f);
    EXPECT_FLOAT_EQ(c.bloomIntensity, 0.18f);
    EXPECT_FLOAT_EQ(c.bloomThreshold, 1.2f);
    EXPECT_FLOAT_EQ(c.screenSpaceAmbientOcclusionIntensity, 0.85f);
    EXPECT_FLOAT_EQ(c.screenSpaceAmbientOcclusionRadius, 0.35f);
    EXPECT_FLOAT_EQ(c.screenSpaceAmbientOcclusionBias, 0.03f);
    EXPECT_FLOAT_EQ(c.vignettingIntensity, 0.18f);
    EXPECT_FLOAT_EQ(c.vignettingPower, 1.4f);
}

} // namespace
} // namespace arena
