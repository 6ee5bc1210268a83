#include "export/runtime_export.h"

#include "export/atomic_file.h"
#include "export/texture_writer.h"
#include "export/vertex_file.h"
#include "hall/dressing.h"
#include "scenegraph/scene.h"

#include <QtGlobal>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace arena {

namespace {

using Record = VertexFile::Record;

// Intensities are stored as float; widening through the float's shortest text keeps an
// intensity of 0.07 writing as 0.07 rather than 0.07000000029802322.
double widen(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double out = value;
    std::from_chars(text, end, out);
    return out;
}

std::array<double, 4> rgbaValues(const MaterialProperty::Contents& contents) {
    const auto* colour = std::get_if<QColor>(&contents);
    if (!colour || !colour->isValid())
        return {1.0, 1.0, 1.0, 1.0};
    // Extended sRGB keeps components outside 0–1 (as floats); every other colour converts to
    // sRGB, whose 16-bit channels give byte / 255 exactly for the 0xRRGGBB colours we use.
    if (colour->spec() == QColor::ExtendedRgb) {
        float r, g, b, a;
        colour->getRgbF(&r, &g, &b, &a);
        return {widen(r), widen(g), widen(b), widen(a)};
    }
    const QRgba64 c = colour->rgba64();
    return {c.red() / 65535.0, c.green() / 65535.0, c.blue() / 65535.0, c.alpha() / 65535.0};
}

nlohmann::json jsonArray(const std::array<double, 4>& values) {
    return nlohmann::json::array({values[0], values[1], values[2], values[3]});
}

// The number of vectors of a source that lie wholly inside its data, by the same rule as
// GeometrySource::read: vertex indices at or beyond it are outside the source.
std::size_t readableVectors(const GeometrySource& s) {
    if (!s.data || s.componentsPerVector <= 0 || s.bytesPerComponent <= 0)
        return 0;
    const std::size_t size = s.data->size();
    const std::size_t span = static_cast<std::size_t>(std::min(s.componentsPerVector, 4)) *
                             static_cast<std::size_t>(s.bytesPerComponent);
    if (s.dataOffset > size || span > size - s.dataOffset)
        return 0;
    if (s.dataStride == 0)
        return s.vectorCount;
    return std::min(s.vectorCount, (size - s.dataOffset - span) / s.dataStride + 1);
}

struct Transform {
    double point[3][4];  // rows of the world transform
    double normal[3][3]; // its cofactor matrix, the inverse transpose up to a positive factor
};

Transform transformOf(const Mat4& w) {
    Transform t{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            t.point[r][c] = w(r, c);
    // Normals take the inverse transpose so they stay perpendicular to surfaces under non-uniform
    // scale. The cofactor matrix needs no division, and stays meaningful for a node flattened to
    // a plane (normals then point out of it); its sign follows the determinant so mirrored nodes
    // keep outward normals.
    auto a = [&](int r, int c) { return static_cast<double>(w(r % 3, c % 3)); };
    double det = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            t.normal[r][c] = a(r + 1, c + 1) * a(r + 2, c + 2) - a(r + 1, c + 2) * a(r + 2, c + 1);
            if (r == 0)
                det += a(0, c) * t.normal[0][c];
        }
    if (det < 0)
        for (auto& row : t.normal)
            for (double& v : row)
                v = -v;
    return t;
}

// A source as the hot loop reads it. Vertex indices are checked against readableVectors first,
// so packed float32 data, by far the most common, is copied without GeometrySource::read's
// per-call checks; anything else goes through readSource.
class SourceReader {
public:
    SourceReader() = default;
    explicit SourceReader(const GeometrySource* source)
        : source_(source) {
        if (source && source->data && source->floatComponents && source->bytesPerComponent == 4 &&
            source->componentsPerVector > 0) {
            base_ = source->data->data() + source->dataOffset;
            stride_ = source->dataStride;
            bytes_ = 4 * static_cast<std::size_t>(std::min(source->componentsPerVector, 4));
        }
    }
    std::array<float, 4> operator()(std::size_t i) const {
        if (!base_)
            return readSource(source_, i);
        std::array<float, 4> out{};
        const std::byte* p = base_ + i * stride_;
        // Fixed sizes, so each copy is a move or two rather than a call.
        switch (bytes_) {
        case 16:
            std::memcpy(out.data(), p, 16);
            break;
        case 12:
            std::memcpy(out.data(), p, 12);
            break;
        case 8:
            std::memcpy(out.data(), p, 8);
            break;
        default:
            std::memcpy(out.data(), p, 4);
        }
        return out;
    }

private:
    const GeometrySource* source_ = nullptr;
    const std::byte* base_ = nullptr;
    std::size_t stride_ = 0, bytes_ = 0;
};

// An element's vertex index at each position number; n itself without index data. Position
// numbers are checked against positions() first.
class IndexReader {
public:
    explicit IndexReader(const GeometryElement& element) {
        if (!element.indices)
            return;
        data_ = element.indices->data();
        width_ = element.bytesPerIndex == 4 ? 4 : element.bytesPerIndex == 2 ? 2 : 1;
        count_ = element.indices->size() / width_;
    }
    std::size_t positions(std::size_t unindexed) const { return data_ ? count_ : unindexed; }
    std::size_t operator()(std::size_t n) const {
        if (!data_)
            return n;
        const std::byte* p = data_ + n * width_;
        if (width_ == 4) {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        if (width_ == 2) {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        return static_cast<std::uint8_t>(*p);
    }

private:
    const std::byte* data_ = nullptr;
    std::size_t width_ = 1, count_ = 0;
};

void appendDecimal(std::string& out, std::size_t value) {
    char text[24];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Where corner c of primitive p sits among an element's positions: triangles 3p + c; strips
// p + c, with corners 0 and 1 swapped on odd triangles to keep the winding. The same rule as
// GeometryElement::cornerPosition, here where the compiler can fold it into the corner loop.
std::size_t cornerPosition(bool strip, std::size_t p, int c) {
    if (!strip)
        return 3 * p + std::size_t(c);
    static constexpr std::size_t odd[3] = {1, 0, 2};
    return p + (p % 2 ? odd[c] : std::size_t(c));
}

// A source vertex in world space, worked out once per node however many corners share it.
struct WorldVertex {
    float position[3];
    float normal[3];
    bool finite;
};

// One export's running state: the vertex counter, the batch list and the texture table.
class Flattener {
public:
    explicit Flattener(const std::filesystem::path& folder)
        : vertices_(folder / "scene.bin")
        , textures_(folder) {}

    // Every visible descendant of the root, depth first, each node before its children and
    // siblings in the order they were added.
    void exportTree(const Node& root);

    RuntimeExportSummary summary() const { return {counter_, batchCount_, textures_.count(), skipped_}; }
    // Exactly what nlohmann's compact dump of {"batches", "map", "stride", "vertices"} gives,
    // assembled from batches already written out as text: tens of thousands of batch objects
    // alive at once cost more than all the vertices.
    std::string description() const {
        std::string out = "{\"batches\":";
        out += batchCount_ ? batches_ + "]" : "null";
        out += ",\"map\":" + nlohmann::json(runtimeMapName).dump();
        out += ",\"stride\":" + nlohmann::json(runtimeVertexStride).dump();
        out += ",\"vertices\":" + nlohmann::json(counter_).dump() + "}";
        return out;
    }
    void commit() {
        textures_.finish();
        vertices_.finish();
    }

private:
    void exportNode(const Node& node, const Mat4& world);
    WorldVertex worldVertex(std::size_t index) const;
    const WorldVertex& corner(std::size_t index);
    // The primitives of an element whose positions lie inside its index data (or, unindexed,
    // inside the sources); the rest are skipped.
    std::size_t drawablePrimitives(const GeometryElement& element) const;
    void exportElement(const GeometryElement& element, const Material& material);

    VertexFile vertices_;
    TextureWriter textures_;
    // A material's part of its batches, worked out once: most materials colour many batches.
    struct MaterialText {
        std::string colour, emission, texture, normal;
    };
    const MaterialText& materialText(const Material& material);

    // The text of a colour array, by the bits of its numbers: OAFitBox's per-face copies make
    // thousands of materials out of a handful of colours.
    const std::string& arrayText(const std::array<double, 4>& values);

    std::unordered_map<const Material*, MaterialText> materials_;
    std::map<std::array<std::uint64_t, 4>, std::string> arrays_;
    std::string batches_ = "["; // the batch array's text so far
    std::size_t batchCount_ = 0;
    std::size_t counter_ = 0;
    std::size_t skipped_ = 0;
    const Material fallback_; // white, untextured, dark: for geometry without materials
    SourceReader positions_, normals_, texcoords_;
    std::size_t readable_ = 0; // vertex indices below this lie inside every source
    Transform transform_{};    // the current node's

    // The current node's world vertices by source index; stamps_[i] == node_ marks entry i as
    // the current node's. Shared vertices (most are, in indexed meshes) are transformed and
    // normalised once. Bounded in size: indices past it are worked out at every corner.
    static constexpr std::size_t maxRemembered = std::size_t(1) << 20;
    std::vector<WorldVertex> remembered_;
    std::vector<std::uint64_t> stamps_;
    std::uint64_t node_ = 0;
    WorldVertex scratch_{};
};

void Flattener::exportTree(const Node& root) {
    if (root.isHiddenInTree())
        return;
    // World transforms pass down the walk instead of being rebuilt from the top for every node,
    // and a hidden node's subtree is never entered. An explicit stack keeps a deep tree off the
    // call stack.
    struct Pending {
        const Node* node;
        Mat4 world;
    };
    std::vector<Pending> stack;
    auto pushChildren = [&](const Node& parent, const Mat4& world) {
        const auto& children = parent.children();
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            if (!(*child)->isHidden())
                stack.push_back({child->get(), world * (*child)->transform()});
    };
    pushChildren(root, root.worldTransform());
    while (!stack.empty()) {
        const Pending next = stack.back();
        stack.pop_back();
        exportNode(*next.node, next.world);
        pushChildren(*next.node, next.world);
    }
}

void Flattener::exportNode(const Node& node, const Mat4& world) {
    const GeometryPtr& geometry = node.geometry();
    if (!geometry)
        return;
    const GeometrySource* positions = geometry->source(Semantic::Vertex);
    if (!positions)
        return;
    const GeometrySource* normals = geometry->source(Semantic::Normal);
    const GeometrySource* texcoords = geometry->source(Semantic::Texcoord);
    readable_ = readableVectors(*positions);
    for (const GeometrySource* s : {normals, texcoords})
        if (s)
            readable_ = std::min(readable_, readableVectors(*s));
    positions_ = SourceReader(positions);
    normals_ = SourceReader(normals);
    texcoords_ = SourceReader(texcoords);
    transform_ = transformOf(world);
    ++node_;
    const std::size_t remember = std::min(readable_, maxRemembered);
    if (remembered_.size() < remember) {
        remembered_.resize(remember);
        stamps_.resize(remember, 0);
    }
    // Where the corners outnumber the vertices, as in every mesh we build, all vertices are
    // worked out up front in one tight loop, well before the corners read them back (reading
    // a vertex just written stalls the processor); otherwise only those the corners ask for.
    std::size_t corners = 0;
    for (const auto& element : geometry->elements())
        if (element.primitiveType == PrimitiveType::Triangles ||
            element.primitiveType == PrimitiveType::TriangleStrip)
            corners += 3 * drawablePrimitives(element);
    if (remember <= corners)
        for (std::size_t i = 0; i < remember; ++i) {
            remembered_[i] = worldVertex(i);
            stamps_[i] = node_;
        }

    const auto& elements = geometry->elements();
    for (std::size_t e = 0; e < elements.size(); ++e) {
        const auto type = elements[e].primitiveType;
        if (type != PrimitiveType::Triangles && type != PrimitiveType::TriangleStrip)
            continue;
        const MaterialPtr material = geometry->materialForElement(e);
        exportElement(elements[e], material ? *material : fallback_);
    }
}

WorldVertex Flattener::worldVertex(std::size_t index) const {
    const Transform& t = transform_;
    const auto p = positions_(index);
    const auto n = normals_(index);
    WorldVertex w{};
    for (int k = 0; k < 3; ++k)
        w.position[k] = static_cast<float>(t.point[k][0] * p[0] + t.point[k][1] * p[1] +
                                           t.point[k][2] * p[2] + t.point[k][3]);
    // A zero normal stays zero; so does one that is too short to have a direction, where
    // scaling it up would invent one.
    if (double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2] >= 1e-10) {
        double m[3];
        for (int k = 0; k < 3; ++k)
            m[k] = t.normal[k][0] * n[0] + t.normal[k][1] * n[1] + t.normal[k][2] * n[2];
        const double length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        if (length > 0 && std::isfinite(length)) {
            const double scale = 1 / length;
            for (int k = 0; k < 3; ++k)
                w.normal[k] = static_cast<float>(m[k] * scale);
        }
    }
    w.finite = true;
    for (int k = 0; k < 3; ++k)
        w.finite = w.finite && std::isfinite(w.position[k]) && std::isfinite(w.normal[k]);
    return w;
}

const WorldVertex& Flattener::corner(std::size_t index) {
    if (index >= remembered_.size())
        return scratch_ = worldVertex(index);
    if (stamps_[index] != node_) {
        remembered_[index] = worldVertex(index);
        stamps_[index] = node_;
    }
    return remembered_[index];
}

std::size_t Flattener::drawablePrimitives(const GeometryElement& element) const {
    const std::size_t positions = IndexReader(element).positions(readable_);
    const bool strip = element.primitiveType == PrimitiveType::TriangleStrip;
    const std::size_t reachable = !strip ? positions / 3 : positions >= 3 ? positions - 2 : 0;
    return std::min(element.primitiveCount, reachable);
}

void Flattener::exportElement(const GeometryElement& element, const Material& material) {
    const std::size_t first = counter_;
    // Only the positions the element can actually address are walked, so a primitive count far
    // beyond its data costs nothing; the primitives past them count as skipped.
    const IndexReader indices(element);
    const bool strip = element.primitiveType == PrimitiveType::TriangleStrip;
    const std::size_t primitives = drawablePrimitives(element);
    skipped_ += element.primitiveCount - primitives;

    // Texture coordinates go through the material's transform, so they are the one part of a
    // vertex that differs between elements.
    const Mat4& uv = material.diffuse.contentsTransform;
    for (std::size_t p = 0; p < primitives; ++p) {
        bool sound = true;
        for (int c = 0; c < 3 && sound; ++c) {
            const std::size_t index = indices(cornerPosition(strip, p, c));
            sound = index < readable_;
            if (!sound)
                break;
            const WorldVertex& w = corner(index);
            const auto tc = texcoords_(index);
            const double u = tc[0], v = tc[1];
            const float mapped[2] = {static_cast<float>(u * uv.m[0] + v * uv.m[4] + uv.m[12]),
                                     static_cast<float>(u * uv.m[1] + v * uv.m[5] + uv.m[13])};
            sound = w.finite && std::isfinite(mapped[0]) && std::isfinite(mapped[1]);
            // Straight into the file's buffer: a record put together first and then copied
            // stalled on reading back its own piecemeal writes.
            std::byte* out = vertices_.corner(c);
            std::memcpy(out, w.position, sizeof w.position);
            std::memcpy(out + sizeof w.position, w.normal, sizeof w.normal);
            std::memcpy(out + sizeof w.position + sizeof w.normal, mapped, sizeof mapped);
        }
        if (!sound) {
            ++skipped_;
            continue;
        }
        vertices_.keep();
        counter_ += 3;
    }

    // Keys in the order nlohmann sorts them; every float written by nlohmann itself, unsigned
    // integers as the plain decimals it writes too.
    const MaterialText& text = materialText(material);
    if (batchCount_++)
        batches_ += ',';
    batches_ += "{\"color\":";
    batches_ += text.colour;
    batches_ += ",\"count\":";
    appendDecimal(batches_, counter_ - first);
    batches_ += ",\"emission\":";
    batches_ += text.emission;
    batches_ += ",\"first\":";
    appendDecimal(batches_, first);
    batches_ += ",\"normal\":";
    batches_ += text.normal;
    batches_ += ",\"texture\":";
    batches_ += text.texture;
    batches_ += '}';
}

const Flattener::MaterialText& Flattener::materialText(const Material& material) {
    auto [entry, added] = materials_.try_emplace(&material);
    MaterialText& text = entry->second;
    if (!added)
        return text;
    auto colour = rgbaValues(material.diffuse.contents());
    const auto tint = rgbaValues(material.multiply.contents());
    for (int k = 0; k < 4; ++k)
        colour[k] *= tint[k];
    std::array<double, 4> emission{0.0, 0.0, 0.0, 1.0};
    if (material.emission.isColor()) {
        emission = rgbaValues(material.emission.contents());
        const double intensity = widen(material.emission.intensity);
        for (int k = 0; k < 3; ++k)
            emission[k] *= intensity;
    }
    text.colour = arrayText(colour);
    text.emission = arrayText(emission);
    // Base colour before normal map, so numbering follows first use within a batch too.
    text.texture = nlohmann::json(textures_(material.diffuse.contents())).dump();
    text.normal = nlohmann::json(textures_(material.normal.contents())).dump();
    return text;
}

const std::string& Flattener::arrayText(const std::array<double, 4>& values) {
    std::array<std::uint64_t, 4> bits;
    for (int k = 0; k < 4; ++k)
        bits[k] = std::bit_cast<std::uint64_t>(values[k]);
    auto [entry, added] = arrays_.try_emplace(bits);
    if (added)
        entry->second = jsonArray(values).dump();
    return entry->second;
}

void writeDescription(const std::filesystem::path& path, const std::string& text) {
    AtomicFile file(path);
    if (!file.open() || !file.write(text.data(), text.size()) || !file.commit())
        throw RuntimeExportError(file.error());
}

} // namespace

std::array<float, 4> readSource(const GeometrySource* source, std::size_t i) {
    return source ? source->read(i) : std::array<float, 4>{};
}

nlohmann::json rgba(const MaterialProperty::Contents& contents) {
    return jsonArray(rgbaValues(contents));
}

RuntimeExportSummary OAExportScene(const Scene& scene, const std::filesystem::path& folder) {
    if (folder.empty())
        throw RuntimeExportError("No folder was given for the runtime export.");
    std::error_code error;
    std::filesystem::create_directories(folder / "textures", error);
    if (error || !std::filesystem::is_directory(folder / "textures"))
        throw RuntimeExportError("Could not create the folder " + (folder / "textures").string() +
                                 (error ? ": " + error.message() : std::string()));

    Flattener flattener(folder);
    flattener.exportTree(*scene.rootNode());
    const std::string description = flattener.description();
    // The description is replaced last, once the textures and vertices it names are in place.
    flattener.commit();
    writeDescription(folder / "scene.json", description);

    const RuntimeExportSummary summary = flattener.summary();
    qInfo("%s", runtimeExportMessage(summary).c_str());
    return summary;
}

std::string runtimeExportMessage(const RuntimeExportSummary& summary) {
    char text[96];
    std::snprintf(text, sizeof text, "Exported %zu vertices in %zu batches", summary.vertices,
                  summary.batches);
    return text;
}

RuntimeExportResult exportRuntime(Scene& scene, const std::filesystem::path& folder) {
    RuntimeExportResult result;
    OASetInterior(scene, true);
    try {
        result.summary = OAExportScene(scene, folder);
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

} // namespace arena
