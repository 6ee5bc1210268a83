/*
 * Checks the text primitive, which turns a string set in a QFont into flat triangles. It covers
 * where the lettering sits and faces, how font size and flatness change it, that letter counters
 * stay open, and that blank strings give one empty element. The fixture creates a single
 * QGuiApplication for the suite before any font is built, and covered tests whether a point falls
 * inside any triangle of the first element.
 */
#include "mesh_checks.h"
#include "scenegraph/primitives.h"

#include <QGuiApplication>
#include <cstdlib>
#include <gtest/gtest.h>

namespace arena {
namespace {

using test::vec3;

// Fonts need a QGuiApplication; the offscreen platform needs no display.
class Text : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An application already created in this process is reused, since Qt permits only one.
        if (QCoreApplication::instance())
            return;
        // The last argument 0 keeps any platform already set in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "scenegraph_test";
        static char* argv[] = {name, nullptr};
        // Static storage keeps argc, argv and the application alive for the whole process, as Qt
        // requires of its arguments.
        static QGuiApplication app(argc, argv);
    }

    static QFont font(double size) {
        QFont f("Inter");
        f.setWeight(QFont::Black);
        f.setPointSizeF(size);
        return f;
    }
};

bool covered(const Geometry& g, float x, float y) {
    const GeometryElement& e = g.elements()[0];
    for (std::size_t p = 0; p < e.primitiveCount; ++p) {
        Vec3 c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = vec3(g.source(Semantic::Vertex)->read(*e.index(e.cornerPosition(p, k))));
        // side is the 2D cross product of edge a→b with the point; all three non-negative means
        // the point lies inside or on a counter-clockwise triangle.
        auto side = [&](Vec3 a, Vec3 b) { return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x); };
        if (side(c[0], c[1]) >= 0 && side(c[1], c[2]) >= 0 && side(c[2], c[0]) >= 0)
            return true;
    }
    return false;
}

TEST_F(Text, FlatLetteringFacesPlusZWithBoundsOnTheBaseline) {
    GeometryPtr g = text("CAPTURE 02", font(1), 0.15f);
    test::expectSoundMesh(*g);
    ASSERT_EQ(g->elements().size(), 1u);
    EXPECT_GT(g->elements()[0].primitiveCount, 20u);
    const BoundingBox b = g->boundingBox();
    EXPECT_NEAR(b.min.y, 0, 0.02f); // capitals and digits stand on the baseline
    EXPECT_GT(b.max.y, 0.6f);       // cap height of a 1-unit font
    EXPECT_LT(b.max.y, 0.85f);
    EXPECT_GT(b.size().x, 3.0f); // nine heavy glyphs and a space
    EXPECT_EQ(b.min.z, 0);
    EXPECT_EQ(b.max.z, 0);
    for (std::size_t i = 0; i < g->source(Semantic::Normal)->vectorCount; ++i)
        test::expectNear(vec3(g->source(Semantic::Normal)->read(i)), {0, 0, 1});

    // Size scales the outline; flatness only changes how finely curves are cut.
    GeometryPtr big = text("CAPTURE 02", font(2), 0.3f);
    // Doubling both font size and flatness doubles width and cap height, within 0.02.
    EXPECT_NEAR(big->boundingBox().size().x, 2 * b.size().x, 0.02f);
    EXPECT_NEAR(big->boundingBox().max.y, 2 * b.max.y, 0.02f);
    EXPECT_EQ(std::get<TextShape>(big->shape()).fontSize, 2);
}

TEST_F(Text, FlatnessAndHoles) {
    GeometryPtr fine = text("O", font(1), 0.001f), coarse = text("O", font(1), 0.2f);
    // A flatness of 0.001 cuts the curves of the O into more than twice as many vertices as 0.2
    // does.
    EXPECT_GT(fine->source(Semantic::Vertex)->vectorCount, 2 * coarse->source(Semantic::Vertex)->vectorCount);
    // The counter of the O stays open; its ring is filled.
    const BoundingBox b = fine->boundingBox();
    EXPECT_FALSE(covered(*fine, b.center().x, b.center().y));
    EXPECT_TRUE(covered(*fine, b.min.x + 0.02f, b.center().y));
}

TEST_F(Text, BlankTextIsAnEmptyGeometry) {
    for (QString s : {QString(), QString("   ")}) {
        GeometryPtr g = text(s, font(1), 0.15f);
        ASSERT_EQ(g->elements().size(), 1u);
        EXPECT_EQ(g->elements()[0].primitiveCount, 0u);
    }
}

} // namespace
} // namespace arena
