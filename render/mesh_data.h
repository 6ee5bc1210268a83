#pragma once

// Geometry turned into what the GPU draws: interleaved vertices and one triangle list per
// element. Reading goes through the sources' bounds-checked accessors, so broken geometry
// yields degenerate triangles, never a read outside its bytes.

#include "scenegraph/geometry.h"

#include <cstdint>
#include <vector>

namespace arena::render {

struct Vertex {
    float position[3];
    float normal[3];
    float texcoord[2];
    std::uint8_t color[4]; // the multiply tint baked in, and coverage
};
static_assert(sizeof(Vertex) == 36);

struct ElementRange {
    std::uint32_t first = 0; // in indices
    std::uint32_t count = 0;
};

struct MeshData {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<ElementRange> elements; // one per geometry element, in order
};

// Vertices of a geometry in its own space with white colour, and its triangles. Lines and
// points are left out (the scene draws none).
MeshData meshFromGeometry(const Geometry& geometry);

// Appends one element of a mesh to `out`, its positions through `transform`, normals through
// `normalMatrix` (the inverse transpose of the transform), texcoords through
// `texcoordTransform` and with the given colour.
void appendTransformed(const MeshData& mesh, const ElementRange& element, const Mat4& transform,
                       const Mat4& normalMatrix, const Mat4& texcoordTransform, const std::uint8_t color[4],
                       MeshData& out);

} // namespace arena::render
