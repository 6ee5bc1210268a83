/*
 * Turns a Geometry's position, normal and texcoord sources into interleaved white vertices and
 * triangle indices, with one index range per geometry element. appendTransformed then copies one
 * such range into another MeshData, transforming positions, normals and texcoords, giving every
 * vertex a single colour and renumbering indices to follow the vertices already there. Non-finite
 * values from the sources become 0, so nothing downstream sees NaN or infinity.
 */
#include "render/mesh_data.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace arena::render {

MeshData meshFromGeometry(const Geometry& geometry) {
    MeshData mesh;
    const GeometrySource* positions = geometry.source(Semantic::Vertex);
    const GeometrySource* normals = geometry.source(Semantic::Normal);
    const GeometrySource* texcoords = geometry.source(Semantic::Texcoord);
    // Without a position source there are no vertices, and the count > 0 test below then leaves
    // every element's range empty.
    std::size_t count = positions ? positions->vectorCount : 0;
    mesh.vertices.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        Vertex& v = mesh.vertices[i];
        auto p = positions->read(i);
        // A source shorter than the positions falls back per vertex: the normal (0, 1, 0),
        // texcoord zero.
        auto n = normals && i < normals->vectorCount ? normals->read(i) : std::array<float, 4>{0, 1, 0, 0};
        auto t = texcoords && i < texcoords->vectorCount ? texcoords->read(i) : std::array<float, 4>{};
        for (int k = 0; k < 3; ++k) {
            v.position[k] = std::isfinite(p[size_t(k)]) ? p[size_t(k)] : 0;
            v.normal[k] = std::isfinite(n[size_t(k)]) ? n[size_t(k)] : 0;
        }
        v.texcoord[0] = std::isfinite(t[0]) ? t[0] : 0;
        v.texcoord[1] = std::isfinite(t[1]) ? t[1] : 0;
        std::fill(v.color, v.color + 4, std::uint8_t(255));
    }
    for (const GeometryElement& e : geometry.elements()) {
        // A range is pushed for every element, even an empty one, so mesh.elements[i] always
        // belongs to the i-th geometry element.
        ElementRange range{std::uint32_t(mesh.indices.size()), 0};
        // Other primitive types contribute no indices and keep an empty range.
        if (count > 0 && (e.primitiveType == PrimitiveType::Triangles ||
                          e.primitiveType == PrimitiveType::TriangleStrip)) {
            for (std::size_t p = 0; p < e.primitiveCount; ++p) {
                std::uint32_t corner[3];
                bool valid = true;
                for (int c = 0; c < 3 && valid; ++c) {
                    auto index = e.index(e.cornerPosition(p, c));
                    // A corner whose index is missing or at least the vertex count drops the whole
                    // triangle.
                    valid = index && *index < count;
                    corner[c] = valid ? *index : 0;
                }
                // Strips mark restarts with repeated vertices; those triangles have no area.
                if (!valid || corner[0] == corner[1] || corner[1] == corner[2] || corner[0] == corner[2])
                    continue;
                mesh.indices.insert(mesh.indices.end(), corner, corner + 3);
            }
        }
        range.count = std::uint32_t(mesh.indices.size()) - range.first;
        mesh.elements.push_back(range);
    }
    return mesh;
}

void appendTransformed(const MeshData& mesh, const ElementRange& element, const Mat4& transform,
                       const Mat4& normalMatrix, const Mat4& texcoordTransform, const std::uint8_t color[4],
                       MeshData& out) {
    if (element.count == 0)
        return;
    const auto& tt = texcoordTransform.m;
    // When the texcoord transform equals a default Mat4, texcoords are copied unchanged and the
    // multiply below is skipped.
    bool identityTexcoords = texcoordTransform == Mat4{};
    // Plain float arithmetic inline: this runs for every vertex of a hall on every rebuild.
    const float* m = transform.m.data();
    const float* q = normalMatrix.m.data();
    auto convert = [&](const Vertex& v) {
        Vertex w;
        const float* p = v.position;
        const float* n = v.normal;
        // The matrices are read column by column: m[12], m[13] and m[14] add the translation.
        w.position[0] = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
        w.position[1] = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
        w.position[2] = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
        // Only the upper 3×3 of the normal matrix applies, so normals are not translated.
        float nx = q[0] * n[0] + q[4] * n[1] + q[8] * n[2];
        float ny = q[1] * n[0] + q[5] * n[1] + q[9] * n[2];
        float nz = q[2] * n[0] + q[6] * n[1] + q[10] * n[2];
        float len2 = nx * nx + ny * ny + nz * nz;
        // The normal is renormalized. A zero-length result stays zero instead of becoming NaN.
        float inv = len2 > 0 ? 1.0f / std::sqrt(len2) : 0.0f;
        w.normal[0] = nx * inv;
        w.normal[1] = ny * inv;
        w.normal[2] = nz * inv;
        if (identityTexcoords) {
            w.texcoord[0] = v.texcoord[0];
            w.texcoord[1] = v.texcoord[1];
        } else {
            // Only the 2D part and the translation column of the texcoord matrix are used.
            w.texcoord[0] = tt[0] * v.texcoord[0] + tt[4] * v.texcoord[1] + tt[12];
            w.texcoord[1] = tt[1] * v.texcoord[0] + tt[5] * v.texcoord[1] + tt[13];
        }
        std::copy(color, color + 4, w.color);
        return w;
    };
    const std::uint32_t* first = mesh.indices.data() + element.first;
    const std::uint32_t* last = first + element.count;
    // element.count is nonzero by now, so lo and hi point at real indices.
    auto [lo, hi] = std::minmax_element(first, last);
    std::uint32_t base = std::uint32_t(out.vertices.size());
    std::uint32_t span = *hi - *lo + 1;
    // For example, 90 indices all between 100 and 159 give a span of 60, at most 180, so vertices
    // 100..159 are copied, unused ones in between included. Three indices 0, 500 and 1000 give a
    // span of 1001, more than 6, and take the remap path.
    if (span <= element.count * 2) {
        // Primitives keep each face's vertices together: copy the span in one go.
        for (std::uint32_t i = *lo; i <= *hi; ++i)
            out.vertices.push_back(convert(mesh.vertices[i]));
        for (const std::uint32_t* i = first; i != last; ++i)
            out.indices.push_back(base + (*i - *lo));
        return;
    }
    // Otherwise only the vertices this element uses are copied, each once.
    std::unordered_map<std::uint32_t, std::uint32_t> remap;
    remap.reserve(element.count);
    for (const std::uint32_t* i = first; i != last; ++i) {
        // A vertex is numbered by its first appearance after base. Repeated indices find the
        // existing entry and reuse its number.
        auto [it, inserted] = remap.try_emplace(*i, base + std::uint32_t(remap.size()));
        if (inserted)
            out.vertices.push_back(convert(mesh.vertices[*i]));
        out.indices.push_back(it->second);
    }
}

} // namespace arena::render
