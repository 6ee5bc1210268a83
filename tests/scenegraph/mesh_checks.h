/*
 * Shared assertions for the scene-graph tests. vec3 drops the fourth component that a geometry
 * source reads back, expectSoundMesh checks a whole Geometry's sources, indices and winding, and
 * expectNear compares vectors component by component within a tolerance.
 */
#pragma once

#include "scenegraph/geometry.h"

#include <gtest/gtest.h>

namespace arena::test {

inline Vec3 vec3(const std::array<float, 4>& v) {
    return {v[0], v[1], v[2]};
}

// Facts every generated mesh must satisfy: indices inside the sources, unit normals, and each
// triangle wound counter-clockwise about the normals of its corners (facing outwards).
inline void expectSoundMesh(const Geometry& g) {
    const GeometrySource* pos = g.source(Semantic::Vertex);
    const GeometrySource* nor = g.source(Semantic::Normal);
    const GeometrySource* tex = g.source(Semantic::Texcoord);
    // ASSERT returns from this void function on failure, so later lines never dereference a
    // missing source.
    ASSERT_TRUE(pos && nor && tex);
    ASSERT_EQ(pos->vectorCount, nor->vectorCount);
    for (std::size_t i = 0; i < nor->vectorCount; ++i)
        ASSERT_NEAR(length(vec3(nor->read(i))), 1.0f, 1e-4f) << "normal " << i;
    for (const GeometryElement& e : g.elements()) {
        ASSERT_EQ(e.primitiveType, PrimitiveType::Triangles);
        for (std::size_t p = 0; p < e.primitiveCount; ++p) {
            Vec3 corner[3], normals;
            for (int c = 0; c < 3; ++c) {
                auto index = e.index(e.cornerPosition(p, c));
                ASSERT_TRUE(index.has_value());
                ASSERT_LT(*index, pos->vectorCount);
                corner[c] = vec3(pos->read(*index));
                // Only the sign of the summed corner normals against the face normal matters, so
                // the sum is never normalised.
                normals += vec3(nor->read(*index));
            }
            Vec3 face = cross(corner[1] - corner[0], corner[2] - corner[0]);
            // Zero-area triangles have no direction and are skipped rather than failed.
            if (length(face) > 1e-9f) {
                ASSERT_GT(dot(face, normals), 0) << "triangle " << p << " winds inwards";
            }
        }
    }
}

inline void expectNear(Vec3 a, Vec3 b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

} // namespace arena::test
