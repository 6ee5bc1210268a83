/*
 * Checks Mat4 and Quat. It tests where a composed texture transform keeps its translation and how
 * it maps a point, and that a rotated, scaled and moved matrix times its inverse gives the
 * identity. It also checks that a singular matrix inverts to the identity and that quaternions
 * survive a round trip through a rotation matrix.
 */
#include "mesh_checks.h"
#include "scenegraph/math.h"

#include <gtest/gtest.h>

namespace arena {
namespace {

TEST(Mat4, TextureTransformLayoutAndInverse) {
    // Translation sits where the export reads a contents transform's fourth row.
    Mat4 t = Mat4::translation({0.25f, 0.5f, 0}) * Mat4::scaling({2, 1.5f, 1});
    // Translation occupies elements 12 and 13, the first two slots of the fourth group of four.
    EXPECT_EQ(t.m[12], 0.25f);
    EXPECT_EQ(t.m[13], 0.5f);
    const float u = 0.3f, v = 0.8f;
    test::expectNear(t.transformPoint({u, v, 0}),
                     {u * t.m[0] + v * t.m[4] + t.m[12], u * t.m[1] + v * t.m[5] + t.m[13], 0});
    // Worked through with u = 0.3 and v = 0.8, scale applied before translation: x = 0.3·2 + 0.25
    // = 0.85, y = 0.8·1.5 + 0.5 = 1.7.
    test::expectNear(t.transformPoint({u, v, 0}), {0.85f, 1.7f, 0});

    Mat4 m = Mat4::trs({3, -2, 7}, Quat::fromEuler({0.4f, -1.1f, 0.2f}), {1, 0.82f, 2});
    Mat4 identity = m * m.inverse();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(identity.m[i], Mat4{}.m[i], 1e-5f) << i;
    EXPECT_EQ(Mat4::scaling({1, 0, 1}).inverse(), Mat4{}); // singular: no infinities
}

TEST(Quat, RotationMatrixRoundTrip) {
    for (Vec3 e : {Vec3{0, 0, 0}, Vec3{0.3f, 2.9f, -0.4f}, Vec3{-1.5f, -2.0f, 3.0f}, Vec3{0, kPi, 0}}) {
        Quat q = Quat::fromEuler(e);
        Quat back = Quat::fromRotationMatrix(Mat4::rotation(q));
        for (Vec3 v : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}})
            test::expectNear(back.rotate(v), q.rotate(v));
    }
    // Opposite vectors leave the rotation axis open, so only the mapped result is checked.
    test::expectNear(Quat::fromTo({0, 1, 0}, {0, -1, 0}).rotate({0, 1, 0}), {0, -1, 0});
}

} // namespace
} // namespace arena
