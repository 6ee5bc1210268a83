#pragma once

// Geometry as real data: vertex sources and elements that the renderer uploads and the runtime
// export reads byte by byte. Sources and elements are immutable once built and their bytes are
// shared by pointer, so identical primitives (and Geometry::copy) share one buffer; the
// renderer may key its GPU buffers on that identity.

#include "scenegraph/math.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace arena {

class Material;
class Geometry;
using MaterialPtr = std::shared_ptr<Material>;
using GeometryPtr = std::shared_ptr<Geometry>;
using Bytes = std::shared_ptr<const std::vector<std::byte>>;

enum class Semantic { Vertex, Normal, Texcoord };

// One vertex attribute. Vector i starts at data + dataOffset + i·dataStride.
struct GeometrySource {
    Semantic semantic = Semantic::Vertex;
    Bytes data;
    std::size_t vectorCount = 0;
    bool floatComponents = true;
    int componentsPerVector = 3;
    int bytesPerComponent = 4;
    std::size_t dataOffset = 0;
    std::size_t dataStride = 12;

    // Tightly packed float32 sources.
    static GeometrySource fromVec3(Semantic semantic, const std::vector<Vec3>& values);
    static GeometrySource fromVec2(Semantic semantic, const std::vector<Vec2>& values);

    // Vector i as up to four floats, the missing ones 0. Float32 and float64 components are
    // read; integer components read as 0. An index or layout that would read outside the
    // bytes gives four zeros, so hostile or broken geometry cannot make a reader overrun.
    std::array<float, 4> read(std::size_t i) const;
};

// Primitive types are numbered as the runtime scene file writes them: keep the numbers.
enum class PrimitiveType : int { Triangles = 0, TriangleStrip = 1, Line = 2, Point = 3 };

// An ordered run of primitives. Without index data the element is not indexed: position n is
// vertex n. Index data holds unsigned integers of bytesPerIndex bytes (4, 2, or 1).
struct GeometryElement {
    PrimitiveType primitiveType = PrimitiveType::Triangles;
    std::size_t primitiveCount = 0;
    Bytes indices; // null: not indexed
    int bytesPerIndex = 2;

    // Narrowest index width that holds every value (1, 2 or 4 bytes).
    static GeometryElement fromIndices(PrimitiveType type, const std::vector<std::uint32_t>& indices,
                                       int bytesPerIndex = 0);
    static GeometryElement unindexed(PrimitiveType type, std::size_t primitiveCount);

    // Positions needed for primitiveCount primitives (3n for triangles, n + 2 for a strip).
    std::size_t positionCount() const;
    // Position number of corner c (0…2) of primitive p; strips swap corners 0 and 1 on odd
    // primitives so every triangle keeps the winding of the first.
    std::size_t cornerPosition(std::size_t p, int c) const;
    // Vertex index at position n: 4 bytes when bytesPerIndex is 4, 2 when it is 2, else 1;
    // n itself when not indexed. None when n lies beyond the index data.
    std::optional<std::uint32_t> index(std::size_t n) const;
};

// The parameters a primitive was made with, kept with its geometry (box builders read width,
// height and length back).
struct CustomShape {};
struct BoxShape {
    float width, height, length, chamferRadius;
};
struct CylinderShape {
    float radius, height;
    int radialSegments;
};
struct CapsuleShape {
    float capRadius, height;
};
struct SphereShape {
    float radius;
    int segments;
};
struct TorusShape {
    float ringRadius, pipeRadius;
};
struct PlaneShape {
    float width, height;
};
struct TextShape {
    std::string text;
    float fontSize, flatness;
};
using GeometryShape = std::variant<CustomShape, BoxShape, CylinderShape, CapsuleShape, SphereShape,
                                   TorusShape, PlaneShape, TextShape>;

class Geometry {
public:
    Geometry(std::vector<GeometrySource> sources, std::vector<GeometryElement> elements,
             GeometryShape shape = CustomShape{});
    static GeometryPtr create(std::vector<GeometrySource> sources, std::vector<GeometryElement> elements,
                              GeometryShape shape = CustomShape{});

    const std::vector<GeometrySource>& sources() const { return sources_; }
    std::vector<const GeometrySource*> sourcesForSemantic(Semantic semantic) const;
    // The first source of a semantic, or null.
    const GeometrySource* source(Semantic semantic) const;
    const std::vector<GeometryElement>& elements() const { return elements_; }

    // Element e is drawn with material e mod count; with no materials a default one is used.
    const std::vector<MaterialPtr>& materials() const { return materials_; }
    void setMaterials(std::vector<MaterialPtr> materials);
    void setMaterial(MaterialPtr material); // one material for every element
    MaterialPtr firstMaterial() const;
    MaterialPtr materialForElement(std::size_t e) const;

    const GeometryShape& shape() const { return shape_; }
    // Bounds of the vertex positions (zero box when there are none).
    const BoundingBox& boundingBox() const { return bounds_; }

    // A new geometry sharing the vertex and index data, with its own materials list holding
    // the same materials; replacing materials in one does not touch the other.
    GeometryPtr copy() const;

    // Bumped by every change (only the materials can change), so renderers can cache.
    std::uint64_t revision() const { return revision_; }

    std::string name;

private:
    std::vector<GeometrySource> sources_;
    std::vector<GeometryElement> elements_;
    std::vector<MaterialPtr> materials_;
    GeometryShape shape_;
    BoundingBox bounds_;
    std::uint64_t revision_ = 0;
};

} // namespace arena
