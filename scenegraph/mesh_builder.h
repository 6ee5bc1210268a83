#pragma once

// Internal: collects interleaved vertices (position, normal, texcoord as 8 floats) and indexed
// triangle elements, and turns them into a Geometry whose three sources share one buffer.

#include "scenegraph/geometry.h"

#include <cstdint>
#include <vector>

namespace arena {

class MeshBuilder {
public:
    explicit MeshBuilder(std::size_t elementCount = 1)
        : elements_(elementCount) {}

    std::uint32_t vertex(Vec3 p, Vec3 n, Vec2 uv);
    std::uint32_t vertexCount() const { return static_cast<std::uint32_t>(data_.size() / 8); }
    Vec3 position(std::uint32_t i) const { return {data_[8 * i], data_[8 * i + 1], data_[8 * i + 2]}; }
    void triangle(std::size_t element, std::uint32_t a, std::uint32_t b, std::uint32_t c);
    std::vector<std::uint32_t>& indices(std::size_t element) { return elements_[element]; }

    // Indices are 2 bytes wide while the vertices fit, else 4.
    GeometryPtr build(GeometryShape shape) const;

private:
    std::vector<float> data_;
    std::vector<std::vector<std::uint32_t>> elements_;
};

} // namespace arena
