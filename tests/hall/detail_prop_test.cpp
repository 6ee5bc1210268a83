/*
 * Checks OADetailProp, which adds detail child nodes to a prop node from the prop's JSON and its
 * kit asset from the generated layout. Kit assets are read once for the suite after the GUI app
 * exists; detailed() builds a fresh node for a type and id, and the tests inspect the child tree:
 * seams, bolts, team markers and signs on wall and barrier panels, colour and title chosen by id,
 * and which assets and parts stay undetailed.
 */
#include "gui_app.h"
#include "hall/detail_prop.h"
#include "hall/sign_image.h"
#include "layouts.h"
#include "scene_helpers.h"

#include <gtest/gtest.h>

namespace arena {
namespace {

using test::label;

constexpr float pi = 3.14159265358979323846f;

class DetailProp : public ::testing::Test {
protected:
    // Runs once per suite; ensureGuiApp comes before anything builds nodes, and the kit copy is
    // shared by every test.
    static void SetUpTestSuite() {
        test::ensureGuiApp();
        kitAssets = test::generatedLayout()["assets"];
    }
    // Linear search by type; an unknown type gives null.
    static const nlohmann::json* asset(const std::string& type) {
        for (const auto& a : kitAssets)
            if (a["type"] == type)
                return &a;
        return nullptr;
    }
    static NodePtr detailed(const std::string& type, int id) {
        auto node = Node::create();
        OADetailProp(node, {{"id", id}}, asset(type));
        return node;
    }
    // Inline static, so it needs no definition outside the class.
    static inline nlohmann::json kitAssets;
};

// Sand panels of the wall and the barrier: seam height, offset from the face and bolt spots.
TEST_F(DetailProp, PanelDimensions) {
    struct Case {
        const char* type;
        float height, t, boltX, boltY, centreY;
    };
    for (const Case& c : {Case{"wall", 1.82f, 0.114f, 1.26f, 0.84f, 1.0f},
                          Case{"barrier", 1.02f, 0.179f, 1.26f, 0.44f, 0.6f}}) {
        SCOPED_TRACE(c.type);
        auto prop = detailed(c.type, 0);
        // A wall or barrier gets one detail node at the panel's centre height.
        ASSERT_EQ(prop->children().size(), 1u);
        const Node& d = *prop->children()[0];
        test::expectNear(d.position(), {0, c.centreY, 0});
        EXPECT_EQ(d.eulerAngles().y, 0);
        // One face has nine children in this order and the back repeats them, so indexes 0 to 8
        // are the front and 9 to 17 the back.
        std::vector<std::string> face = {"Gelcoat seam", "Gelcoat seam", "rod 0.025",
                                         "rod 0.025",    "rod 0.025",    "rod 0.025",
                                         "Team marker",  "Team marker",  "sign"};
        std::vector<std::string> both = face;
        both.insert(both.end(), face.begin(), face.end());
        ASSERT_EQ(test::labels(d), both);
        for (int f = 0; f < 2; ++f) {
            // The back face mirrors the front through z, so every offset flips sign.
            const float sign = f == 0 ? 1.0f : -1.0f;
            const auto& kids = d.children();
            const std::size_t o = static_cast<std::size_t>(f) * 9;
            const Node& seam = *kids[o];
            EXPECT_NEAR(test::boxOf(seam).height, c.height, 1e-5);
            test::expectNear(seam.position(), {-0.7f, 0, sign * c.t});
            // Bolts at children 2 to 5 of each face, in the order (-x,-y), (-x,+y), (+x,-y),
            // (+x,+y).
            const Vec3 bolts[4] = {{-c.boltX, -c.boltY, sign * c.t},
                                   {-c.boltX, c.boltY, sign * c.t},
                                   {c.boltX, -c.boltY, sign * c.t},
                                   {c.boltX, c.boltY, sign * c.t}};
            for (int b = 0; b < 4; ++b)
                test::expectNear(kids[o + 2 + b]->position(), bolts[b]);
            const Node& signNode = *kids[o + 8];
            EXPECT_FLOAT_EQ(std::get<PlaneShape>(signNode.geometry()->shape()).width, 1.25f);
            // The sign sits 0.012 further out than its face, and the back one is turned half a
            // turn about y.
            test::expectNear(signNode.position(), {0, 0, sign * (c.t + 0.012f)});
            EXPECT_NEAR(signNode.eulerAngles().y, f == 0 ? 0 : pi, 1e-5);
        }
    }
}

TEST_F(DetailProp, TeamColourAndTitleFollowTheId) {
    struct Case {
        int id;
        std::uint32_t colour;
        const char* title;
    };
    // Even ids give the first colour and A titles, odd ids the second and B, numbered id plus one
    // in two digits.
    for (const Case& c : {Case{4, 0xBE7154, "A-05"}, Case{5, 0x4A9BB8, "B-06"}, Case{0, 0xBE7154, "A-01"},
                          Case{7, 0x4A9BB8, "B-08"}}) {
        SCOPED_TRACE(c.title);
        auto prop = detailed("wall", c.id);
        const Node& d = *prop->children()[0];
        // Child 6 is the first team marker.
        const auto& marker = *d.children()[6]->geometry()->firstMaterial();
        EXPECT_EQ(marker.emission.color(), rgbColor(c.colour));
        EXPECT_FLOAT_EQ(marker.emission.intensity, 0.65f);
        EXPECT_NE(d.children()[6]->geometry()->firstMaterial(), d.children()[7]->geometry()->firstMaterial())
            << "each marker glows with its own material";
        // The sign texture must equal the image made for the same title, subtitle and colour.
        EXPECT_EQ(d.children()[8]->geometry()->firstMaterial()->diffuse.image(),
                  signImage(c.title, "FRP / MODULAR SYSTEM", c.colour, false));
    }
}

TEST_F(DetailProp, OnlyLongFibreglassBoxesAreDetailed) {
    // A corner has two panels; the second is turned a quarter turn about y and placed at x -1.24.
    auto corner = detailed("corner", 1);
    ASSERT_EQ(corner->children().size(), 2u);
    EXPECT_EQ(corner->children()[0]->eulerAngles().y, 0);
    EXPECT_NEAR(corner->children()[1]->eulerAngles().y, pi / 2, 1e-6) << "the turned panel runs along z";
    test::expectNear(corner->children()[1]->position(), {-1.24f, 1.0f, 0});
    EXPECT_TRUE(detailed("cover", 2)->children().empty());
    EXPECT_TRUE(detailed("drums", 3)->children().empty());

    auto none = Node::create();
    // A missing asset adds nothing.
    OADetailProp(none, {{"id", 1}}, nullptr);
    EXPECT_TRUE(none->children().empty());
    // Hostile parts: strings, missing sizes, nested nonsense.
    const nlohmann::json odd = {
        {"parts",
         {{{"shape", "box"}, {"material", "fiberglass_x"}, {"size", "big"}},
          {{"shape", "box"}, {"material", 7}, {"size", {9, 9, 9}}},
          42,
          {{"shape", "box"}, {"material", "fiberglass_x"}, {"size", {"3", 0.2, 2}}}}}};
    // The id is text here. Of the four parts, the string size, the numeric material and the bare
    // number are skipped, and only the last, whose first size entry is the text "3", is detailed.
    OADetailProp(none, {{"id", "x"}}, &odd);
    EXPECT_EQ(none->children().size(), 1u) << "only the last part reads as a 3 m panel";
}

} // namespace
} // namespace arena
