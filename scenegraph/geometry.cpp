/*
 * Packs typed values into shared byte buffers and reads them back with bounds checks: the source
 * factories copy Vec3 or Vec2 arrays as packed float32, read decodes one vector, fromIndices picks
 * an index width and counts primitives, and index maps a position to a vertex. Geometry computes
 * its bounding box from the first Vertex source at construction and counts material changes in
 * revision_, which copy resets to 0.
 */
#include "scenegraph/geometry.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace arena {

namespace {

// memcpy is skipped for an empty vector, whose data() may be null.
template <typename T>
Bytes packed(const std::vector<T>& values) {
    auto bytes = std::make_shared<std::vector<std::byte>>(values.size() * sizeof(T));
    if (!values.empty())
        std::memcpy(bytes->data(), values.data(), bytes->size());
    return bytes;
}

// Copying through memcpy reads from the byte buffer at any alignment without breaking aliasing
// rules.
template <typename T>
T load(const std::byte* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

GeometrySource GeometrySource::fromVec3(Semantic semantic, const std::vector<Vec3>& values) {
    // Brace order follows GeometrySource's fields: semantic, data, count, float components, 3
    // components of 4 bytes, offset 0, stride sizeof(Vec3).
    return {semantic, packed(values), values.size(), true, 3, 4, 0, sizeof(Vec3)};
}

GeometrySource GeometrySource::fromVec2(Semantic semantic, const std::vector<Vec2>& values) {
    return {semantic, packed(values), values.size(), true, 2, 4, 0, sizeof(Vec2)};
}

std::array<float, 4> GeometrySource::read(std::size_t i) const {
    std::array<float, 4> out{};
    if (!data || i >= vectorCount || componentsPerVector <= 0 || bytesPerComponent <= 0)
        return out;
    const std::size_t size = data->size();
    // Components beyond four are ignored; a three-component source leaves out[3] at 0.
    const std::size_t n = static_cast<std::size_t>(std::min(componentsPerVector, 4));
    const std::size_t width = static_cast<std::size_t>(bytesPerComponent);
    // Overflow-safe bounds: start = offset + i·stride, and the vector's last read byte.
    if (dataOffset > size || (dataStride != 0 && i > (size - dataOffset) / dataStride))
        return out;
    // The check above divides rather than multiplies so i·stride cannot wrap. Example: 24 bytes,
    // offset 0, stride 12, i = 2 passes it, start becomes 24, and the next check refuses it
    // because 12 bytes do not fit in the 0 left.
    const std::size_t start = dataOffset + i * dataStride;
    if (start > size || n * width > size - start)
        return out;
    const std::byte* p = data->data() + start;
    // Integer components are not decoded, so the result stays all zeros; a width other than 4 or 8
    // also leaves zeros below.
    if (!floatComponents)
        return out;
    for (std::size_t k = 0; k < n; ++k) {
        if (width == 4)
            out[k] = load<float>(p + 4 * k);
        else if (width == 8)
            out[k] = static_cast<float>(load<double>(p + 8 * k));
    }
    return out;
}

GeometryElement GeometryElement::fromIndices(PrimitiveType type, const std::vector<std::uint32_t>& indices,
                                             int bytesPerIndex) {
    // Any width other than 1, 2 or 4, the default 0 included, is replaced by the narrowest that
    // fits the largest index; example: a largest index of 300 gives 2 bytes.
    if (bytesPerIndex != 1 && bytesPerIndex != 2 && bytesPerIndex != 4) {
        std::uint32_t top = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end());
        bytesPerIndex = top <= 0xFF ? 1 : top <= 0xFFFF ? 2 : 4;
    }
    auto bytes = std::make_shared<std::vector<std::byte>>(indices.size() * bytesPerIndex);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        std::uint32_t v = indices[i];
        std::byte* p = bytes->data() + i * bytesPerIndex;
        if (bytesPerIndex == 4)
            std::memcpy(p, &v, 4);
        else if (bytesPerIndex == 2) {
            auto s = static_cast<std::uint16_t>(v);
            std::memcpy(p, &s, 2);
        } else
            *p = static_cast<std::byte>(v);
    }
    // Example: 7 indices give 2 triangles with one index left over, 5 strip triangles, 3 lines, or
    // 7 points.
    std::size_t count = 0;
    if (type == PrimitiveType::Triangles)
        count = indices.size() / 3;
    else if (type == PrimitiveType::TriangleStrip)
        count = indices.size() >= 3 ? indices.size() - 2 : 0;
    else if (type == PrimitiveType::Line)
        count = indices.size() / 2;
    else
        count = indices.size();
    return {type, count, std::move(bytes), bytesPerIndex};
}

GeometryElement GeometryElement::unindexed(PrimitiveType type, std::size_t primitiveCount) {
    // No index bytes, so index(n) returns n itself.
    return {type, primitiveCount, nullptr, 0};
}

std::size_t GeometryElement::positionCount() const {
    switch (primitiveType) {
    case PrimitiveType::Triangles:
        return 3 * primitiveCount;
    case PrimitiveType::TriangleStrip:
        // Example: a strip of 3 triangles uses 5 positions.
        return primitiveCount ? primitiveCount + 2 : 0;
    case PrimitiveType::Line:
        return 2 * primitiveCount;
    case PrimitiveType::Point:
        return primitiveCount;
    }
    return 0;
}

std::size_t GeometryElement::cornerPosition(std::size_t p, int c) const {
    if (primitiveType == PrimitiveType::TriangleStrip) {
        // Example: primitive 1 of a strip reads positions 2, 1, 3 for corners 0, 1, 2 instead of
        // 1, 2, 3.
        static constexpr int odd[3] = {1, 0, 2};
        return p + static_cast<std::size_t>(p % 2 ? odd[c] : c);
    }
    // Every other type uses three consecutive positions per primitive.
    return 3 * p + static_cast<std::size_t>(c);
}

std::optional<std::uint32_t> GeometryElement::index(std::size_t n) const {
    if (!indices) {
        // An unindexed position past the uint32 range cannot be returned as an index and gives
        // none.
        if (n > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        return static_cast<std::uint32_t>(n);
    }
    // Any width other than 4 or 2 is read as 1 byte; fromIndices only ever stores 1, 2 or 4.
    const std::size_t width = bytesPerIndex == 4 ? 4 : bytesPerIndex == 2 ? 2 : 1;
    // Integer division ignores a trailing partial index.
    if (n >= indices->size() / width)
        return std::nullopt;
    const std::byte* p = indices->data() + n * width;
    if (width == 4)
        return load<std::uint32_t>(p);
    if (width == 2)
        return load<std::uint16_t>(p);
    return static_cast<std::uint32_t>(*p);
}

Geometry::Geometry(std::vector<GeometrySource> sources, std::vector<GeometryElement> elements,
                   GeometryShape shape)
    : sources_(std::move(sources))
    , elements_(std::move(elements))
    , shape_(std::move(shape)) {
    if (const GeometrySource* s = source(Semantic::Vertex); s && s->vectorCount > 0) {
        // The box starts inverted so the first point sets both corners; with no vertex source or
        // no vectors bounds_ keeps its default.
        Vec3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                std::numeric_limits<float>::max()};
        Vec3 hi = -lo;
        for (std::size_t i = 0; i < s->vectorCount; ++i) {
            // read returns zeros for a vector outside the bytes, so a broken source pulls the box
            // toward the origin instead of overrunning.
            auto v = s->read(i);
            Vec3 p{v[0], v[1], v[2]};
            lo = min(lo, p);
            hi = max(hi, p);
        }
        bounds_ = {lo, hi};
    }
}

GeometryPtr Geometry::create(std::vector<GeometrySource> sources, std::vector<GeometryElement> elements,
                             GeometryShape shape) {
    return std::make_shared<Geometry>(std::move(sources), std::move(elements), std::move(shape));
}

std::vector<const GeometrySource*> Geometry::sourcesForSemantic(Semantic semantic) const {
    std::vector<const GeometrySource*> out;
    for (const auto& s : sources_)
        if (s.semantic == semantic)
            out.push_back(&s);
    return out;
}

const GeometrySource* Geometry::source(Semantic semantic) const {
    for (const auto& s : sources_)
        if (s.semantic == semantic)
            return &s;
    return nullptr;
}

void Geometry::setMaterials(std::vector<MaterialPtr> materials) {
    // Null entries are dropped, so the list holds no null; every call bumps revision_, even one
    // that leaves the list unchanged.
    std::erase(materials, nullptr);
    materials_ = std::move(materials);
    ++revision_;
}

void Geometry::setMaterial(MaterialPtr material) {
    std::vector<MaterialPtr> list;
    if (material)
        list.push_back(std::move(material));
    setMaterials(std::move(list));
}

MaterialPtr Geometry::firstMaterial() const {
    return materials_.empty() ? nullptr : materials_.front();
}

MaterialPtr Geometry::materialForElement(std::size_t e) const {
    // Example: with 2 materials, element 5 uses material 1.
    return materials_.empty() ? nullptr : materials_[e % materials_.size()];
}

GeometryPtr Geometry::copy() const {
    auto g = std::make_shared<Geometry>(*this);
    // The copy's revision starts again at 0, like a newly built geometry.
    g->revision_ = 0;
    return g;
}

} // namespace arena
