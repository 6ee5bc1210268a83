#include "render/frame_content.h"
#include "scenegraph/primitives.h"

#include <QElapsedTimer>
#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

namespace arena::render {

namespace {

// A rebuild waits until this many new nodes have stood still, or one has for long enough, so
// short-lived nodes (laser beams) never force one.
constexpr std::size_t kNewNodesForRebuild = 32;
constexpr int kStillFramesForRebuild = 90;
// A node that moved stays out of the batches until it has been still this long.
constexpr int kMoverSettleFrames = 600;
constexpr float kSmallChamfer = 0.025f;
// Rods thinner than this get half their sides (at least 6) on software GL.
constexpr float kThinRod = 0.05f;
// Tags of the simplified meshes in the conversion cache.
enum class Simplified { None, Plain, Chamfered, Thin };

void put(std::string& key, const void* data, std::size_t size) {
    key.append(static_cast<const char*>(data), size);
}
template <typename T>
void put(std::string& key, const T& value) {
    put(key, &value, sizeof value);
}

void putProperty(std::string& key, const MaterialProperty& p, bool withColor, bool withTransform) {
    int kind = int(p.contents().index());
    put(key, kind);
    if (p.isColor() && withColor) {
        const QColor& c = std::get<QColor>(p.contents());
        put(key, float(c.redF()));
        put(key, float(c.greenF()));
        put(key, float(c.blueF()));
        put(key, float(c.alphaF()));
    } else if (p.isNumber()) {
        put(key, p.number());
    } else if (p.isImage()) {
        put(key, p.image().get());
        put(key, p.wrapS);
        put(key, p.wrapT);
        put(key, p.maxAnisotropy);
        put(key, p.minificationFilter);
        put(key, p.magnificationFilter);
        put(key, p.mipFilter);
        if (withTransform)
            put(key, p.contentsTransform.m);
    }
    put(key, p.intensity);
}

// Texcoords can carry the contents transform when every image of the material uses the same one.
bool sharedTransform(const Material& m, Mat4& transform) {
    const MaterialProperty* props[] = {&m.diffuse, &m.metalness, &m.roughness,
                                       &m.normal,  &m.emission,  &m.multiply};
    bool found = false;
    for (const MaterialProperty* p : props) {
        if (!p->isImage())
            continue;
        if (!found) {
            transform = p->contentsTransform;
            found = true;
        } else if (!(p->contentsTransform == transform)) {
            return false;
        }
    }
    if (!found)
        transform = Mat4{};
    return true;
}

struct MaterialInfo {
    std::string key;
    bool baked = true;
    Mat4 transform;
    std::uint8_t color[4] = {255, 255, 255, 255};
};

std::uint8_t linearByte(float srgb) {
    float c = srgb <= 0.04045f ? srgb / 12.92f : std::pow((srgb + 0.055f) / 1.055f, 2.4f);
    return std::uint8_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255));
}

MaterialInfo describe(const Material* m) {
    MaterialInfo info;
    info.key.reserve(256);
    if (!m) {
        info.key = "default";
        return info;
    }
    info.baked = sharedTransform(*m, info.transform);
    put(info.key, m->lightingModel);
    put(info.key, m->doubleSided);
    put(info.key, m->blendMode);
    putProperty(info.key, m->diffuse, true, !info.baked);
    putProperty(info.key, m->metalness, true, !info.baked);
    putProperty(info.key, m->roughness, true, !info.baked);
    putProperty(info.key, m->normal, true, !info.baked);
    putProperty(info.key, m->emission, true, !info.baked);
    // A multiply colour goes into the vertex colour, so tinted copies still batch together.
    putProperty(info.key, m->multiply, false, !info.baked);
    if (m->multiply.isColor()) {
        const QColor& c = std::get<QColor>(m->multiply.contents());
        float intensity = m->multiply.intensity;
        info.color[0] = linearByte(float(c.redF()) * intensity);
        info.color[1] = linearByte(float(c.greenF()) * intensity);
        info.color[2] = linearByte(float(c.blueF()) * intensity);
    }
    if (!info.baked)
        put(info.key, m); // its own group, drawn with its own transform
    return info;
}

// A rounded box (six faces of 6 × 6 vertices, as the box primitive makes them) cut down to a
// chamfered one: each face's flat part, one strip across each rounded edge and one triangle on
// each corner, 44 triangles instead of 300. The strips and corners join the faces' flat
// vertices, so their normals still turn smoothly from one face to the next. A strip is split
// along its diagonal, half to each face's element; the corner goes to the first of its faces.
// Where a triangle reaches another face's vertex, it shows there the texture coordinates of its
// own face's flat vertex at the same corner: strips and corners are a few centimetres wide.
// Anything else is kept as it is.
MeshData chamfered(MeshData rounded) {
    constexpr std::uint32_t kGrid = 6, kFaces = 6;
    if (rounded.vertices.size() != kGrid * kGrid * kFaces || rounded.elements.size() != kFaces)
        return rounded;
    for (const ElementRange& e : rounded.elements)
        if (e.count != (kGrid - 1) * (kGrid - 1) * 6)
            return rounded;
    auto position = [](const Vertex& v) { return Vec3{v.position[0], v.position[1], v.position[2]}; };
    auto normal = [](const Vertex& v) { return Vec3{v.normal[0], v.normal[1], v.normal[2]}; };
    // The box's corner a flat vertex belongs to: the signs of its coordinates (the box is centred).
    auto cornerOf = [&](const Vertex& v) {
        Vec3 p = position(v);
        return (p.x > 0 ? 1 : 0) | (p.y > 0 ? 2 : 0) | (p.z > 0 ? 4 : 0);
    };
    MeshData out;
    // flat[f][corner]: the flat vertex of face f at that corner, or -1.
    int flat[kFaces][8];
    for (auto& face : flat)
        std::fill(std::begin(face), std::end(face), -1);
    for (std::uint32_t f = 0; f < kFaces; ++f)
        for (std::uint32_t row : {2u, 3u})
            for (std::uint32_t column : {2u, 3u}) {
                const Vertex& v = rounded.vertices[f * kGrid * kGrid + row * kGrid + column];
                int& slot = flat[f][cornerOf(v)];
                if (slot >= 0)
                    return rounded; // not a box centred on its origin
                slot = int(out.vertices.size());
                out.vertices.push_back(v);
            }
    std::vector<std::uint32_t> triangles[kFaces];
    // A triangle of face f through flat vertices, wound to face outwards; vertices of other
    // faces are copied with f's texture coordinates at their corner (flat vertices come four
    // per face, in face order).
    auto add = [&](std::uint32_t f, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        std::uint32_t corners[3] = {a, b, c};
        for (std::uint32_t& index : corners) {
            if (index / 4 == f)
                continue;
            Vertex v = out.vertices[index];
            const Vertex& own = out.vertices[std::size_t(flat[f][cornerOf(v)])];
            std::memcpy(v.texcoord, own.texcoord, sizeof v.texcoord);
            index = std::uint32_t(out.vertices.size());
            out.vertices.push_back(v);
        }
        Vec3 p0 = position(out.vertices[corners[0]]), p1 = position(out.vertices[corners[1]]),
             p2 = position(out.vertices[corners[2]]);
        Vec3 outward = normal(out.vertices[corners[0]]) + normal(out.vertices[corners[1]]) +
                       normal(out.vertices[corners[2]]);
        if (dot(cross(p1 - p0, p2 - p0), outward) < 0)
            std::swap(corners[1], corners[2]);
        triangles[f].insert(triangles[f].end(), std::begin(corners), std::end(corners));
    };
    for (std::uint32_t f = 0; f < kFaces; ++f) {
        int c[4], n = 0;
        for (int corner = 0; corner < 8; ++corner)
            if (flat[f][corner] >= 0)
                c[n++] = corner;
        if (n != 4)
            return rounded;
        // Corners in order around the face: the one across from c[0] differs from it in both
        // of the face's axes.
        int across = 1;
        for (int i = 1; i < 4; ++i)
            if (std::popcount(unsigned(c[0] ^ c[i])) == 2)
                across = i;
        int ring[4] = {c[0], c[across == 1 ? 2 : 1], c[across], c[across == 3 ? 2 : 3]};
        auto v = [&](int i) { return std::uint32_t(flat[f][ring[i]]); };
        add(f, v(0), v(1), v(2));
        add(f, v(0), v(2), v(3));
    }
    for (std::uint32_t a = 0; a < kFaces; ++a)
        for (std::uint32_t b = a + 1; b < kFaces; ++b) {
            int shared[2], n = 0;
            for (int corner = 0; corner < 8; ++corner)
                if (flat[a][corner] >= 0 && flat[b][corner] >= 0 && n < 2)
                    shared[n++] = corner;
            if (n != 2)
                continue; // opposite faces
            auto a1 = std::uint32_t(flat[a][shared[0]]), a2 = std::uint32_t(flat[a][shared[1]]);
            auto b1 = std::uint32_t(flat[b][shared[0]]), b2 = std::uint32_t(flat[b][shared[1]]);
            add(a, a1, a2, b2);
            add(b, b2, b1, a1);
        }
    for (int corner = 0; corner < 8; ++corner) {
        std::uint32_t owner = 0, meeting[3];
        int n = 0;
        for (std::uint32_t f = 0; f < kFaces; ++f)
            if (flat[f][corner] >= 0 && n < 3) {
                if (n == 0)
                    owner = f;
                meeting[n++] = std::uint32_t(flat[f][corner]);
            }
        if (n == 3)
            add(owner, meeting[0], meeting[1], meeting[2]);
    }
    for (const auto& list : triangles) {
        out.elements.push_back({std::uint32_t(out.indices.size()), std::uint32_t(list.size())});
        out.indices.insert(out.indices.end(), list.begin(), list.end());
    }
    return out;
}

// The patch of floor a world point lies in, as one number; far or broken coordinates share
// the outermost patches.
std::uint64_t cellOf(Vec3 p) {
    auto index = [](float v) {
        float i = std::floor(v / StaticBatches::kCellSize);
        return std::uint32_t(std::int32_t(std::isfinite(i) ? std::clamp(i, -32768.0f, 32767.0f) : 0.0f) +
                             32768);
    };
    return std::uint64_t(index(p.x)) << 16 | index(p.z);
}

BoundingBox vertexBounds(const MeshData& mesh, std::size_t from) {
    BoundingBox b{{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
    for (std::size_t i = from; i < mesh.vertices.size(); ++i) {
        Vec3 p{mesh.vertices[i].position[0], mesh.vertices[i].position[1], mesh.vertices[i].position[2]};
        b.min = min(b.min, p);
        b.max = max(b.max, p);
    }
    return b;
}

BoundingBox merged(const BoundingBox& a, const BoundingBox& b) {
    return {min(a.min, b.min), max(a.max, b.max)};
}

} // namespace

bool isTransparent(const Material* m, float opacity) {
    float alpha = opacity;
    if (m) {
        alpha *= m->transparency;
        if (m->diffuse.isColor())
            alpha *= float(std::get<QColor>(m->diffuse.contents()).alphaF());
    }
    return alpha < 0.999f;
}

bool mirrors(const Mat4& m) {
    float det = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
    return det < 0;
}

void StaticBatches::clear() {
    records_.clear();
    mesh_ = {};
    groups_.clear();
    cells_.clear();
    batchedCount_ = 0;
    ++version_;
}

std::vector<StaticBatches::Candidate> StaticBatches::update(const std::vector<Candidate>& visible) {
    ++frame_;
    std::size_t batchedSeen = 0, settled = 0;
    bool dirty = false;
    for (const Candidate& c : visible) {
        Record& r = records_[c.node];
        const Geometry* geometry = c.node->geometry().get();
        std::uint64_t geometryRevision = geometry ? geometry->revision() : 0;
        bool fresh = r.node.expired() || r.node.lock().get() != c.node;
        if (fresh) {
            r = Record{};
            r.node = c.node->weak_from_this();
        } else if (r.world == c.world && r.geometry == geometry && r.geometryRevision == geometryRevision &&
                   r.nodeRevision == c.node->revision()) {
            ++r.stillFrames;
        } else {
            if (r.batched)
                dirty = true;
            r.mover = r.mover || !(r.world == c.world);
            r.stillFrames = 0;
        }
        r.world = c.world;
        r.geometry = geometry;
        r.geometryRevision = geometryRevision;
        r.nodeRevision = c.node->revision();
        r.lastSeen = frame_;
        if (r.mover && r.stillFrames >= kMoverSettleFrames)
            r.mover = false;
        if (r.batched && r.stillFrames > 0)
            ++batchedSeen;
        else if (!r.batched && !r.mover && (r.stillFrames >= kStillFramesForRebuild || fresh))
            ++settled;
    }
    // A batched node that was not seen has been hidden, removed or made transparent.
    if (batchedSeen != batchedCount_)
        dirty = true;
    if (settled >= kNewNodesForRebuild || frame_ == 1)
        dirty = true;
    for (const Candidate& c : visible) {
        const Record& r = records_[c.node];
        if (!r.batched && !r.mover && r.stillFrames >= kStillFramesForRebuild)
            dirty = true;
    }
    if (dirty)
        rebuild(visible);

    std::vector<Candidate> loose;
    for (const Candidate& c : visible)
        if (!records_[c.node].batched)
            loose.push_back(c);

    if (records_.size() > visible.size() * 2 + 1024)
        std::erase_if(records_, [&](const auto& entry) { return entry.second.lastSeen != frame_; });
    return loose;
}

std::shared_ptr<const MeshData> StaticBatches::convert(const Geometry& geometry) {
    const auto* boxShape = std::get_if<BoxShape>(&geometry.shape());
    const auto* rod = std::get_if<CylinderShape>(&geometry.shape());
    Simplified kind = Simplified::None;
    if (simplify_ && boxShape && boxShape->chamferRadius > 0)
        kind = boxShape->chamferRadius < kSmallChamfer ? Simplified::Plain : Simplified::Chamfered;
    else if (simplify_ && rod && rod->radius < kThinRod && rod->radialSegments > 6)
        kind = Simplified::Thin;
    std::vector<const void*> key;
    key.reserve(1 + 2 * (geometry.sources().size() + geometry.elements().size()));
    key.push_back(reinterpret_cast<const void*>(std::uintptr_t(kind)));
    for (const GeometrySource& s : geometry.sources()) {
        key.push_back(s.data.get());
        key.push_back(reinterpret_cast<const void*>(s.dataOffset));
    }
    for (const GeometryElement& e : geometry.elements()) {
        key.push_back(e.indices.get());
        key.push_back(reinterpret_cast<const void*>(e.primitiveCount));
    }
    auto it = meshCache_.find(key);
    if (it != meshCache_.end())
        return it->second.mesh;
    if (meshCache_.size() > 8192)
        meshCache_.clear();
    std::vector<Bytes> bytes;
    for (const GeometrySource& s : geometry.sources())
        bytes.push_back(s.data);
    for (const GeometryElement& e : geometry.elements())
        bytes.push_back(e.indices);
    std::shared_ptr<const MeshData> mesh;
    switch (kind) {
    case Simplified::Plain:
        mesh = std::make_shared<const MeshData>(
            meshFromGeometry(*box(boxShape->width, boxShape->height, boxShape->length, 0)));
        break;
    case Simplified::Chamfered:
        mesh = std::make_shared<const MeshData>(chamfered(meshFromGeometry(geometry)));
        break;
    case Simplified::Thin:
        mesh = std::make_shared<const MeshData>(
            meshFromGeometry(*cylinder(rod->radius, rod->height, std::max(6, rod->radialSegments / 2))));
        break;
    case Simplified::None:
        mesh = std::make_shared<const MeshData>(meshFromGeometry(geometry));
        break;
    }
    meshCache_.emplace(std::move(key), CachedMesh{std::move(bytes), mesh});
    return mesh;
}

void StaticBatches::rebuild(const std::vector<Candidate>& visible) {
    QElapsedTimer timer;
    timer.start();
    for (auto& [node, record] : records_)
        record.batched = false;

    struct Piece {
        const MeshData* mesh;
        ElementRange range;
        const Mat4* world;
        const Mat4* normals;
        const MaterialInfo* info;
    };
    struct PendingGroup {
        MaterialPtr material;
        std::uint64_t cell = 0;
        std::uint32_t look = 0;
        std::vector<Piece> pieces;
    };
    // Materials by identity, with the number of their look (equal keys share one).
    std::unordered_map<const Material*, std::pair<MaterialInfo, std::uint32_t>> infos;
    std::unordered_map<std::string, std::uint32_t> lookByKey;
    std::unordered_map<std::uint64_t, std::size_t> groupByCellAndLook;
    infos.reserve(visible.size() * 2);
    std::vector<PendingGroup> pending;
    std::vector<std::shared_ptr<const MeshData>> meshes; // alive until merged
    std::vector<Mat4> normalMatrices;
    normalMatrices.reserve(visible.size());
    std::size_t indexCount = 0;
    batchedCount_ = 0;
    for (const Candidate& c : visible) {
        Record& r = records_[c.node];
        if (r.mover)
            continue;
        const GeometryPtr& geometry = c.node->geometry();
        bool anyTransparent = false;
        for (std::size_t e = 0; e < geometry->elements().size(); ++e)
            anyTransparent = anyTransparent || isTransparent(geometry->materialForElement(e).get(), 1);
        if (anyTransparent)
            continue; // drawn in the sorted pass
        meshes.push_back(convert(*geometry));
        const MeshData& mesh = *meshes.back();
        // Normals go through the inverse transpose so that non-uniform scale keeps them
        // perpendicular to the surface.
        normalMatrices.push_back(c.world.inverse().transposed());
        std::uint64_t cell = cellOf(c.world.transformPoint(geometry->boundingBox().center()));
        for (std::size_t e = 0; e < mesh.elements.size(); ++e) {
            MaterialPtr material = geometry->materialForElement(e);
            auto infoIt = infos.find(material.get());
            if (infoIt == infos.end()) {
                MaterialInfo info = describe(material.get());
                auto look = lookByKey.try_emplace(info.key, std::uint32_t(lookByKey.size())).first->second;
                infoIt = infos.emplace(material.get(), std::make_pair(std::move(info), look)).first;
            }
            std::uint64_t slot = cell << 32 | infoIt->second.second;
            auto [groupIt, added] = groupByCellAndLook.try_emplace(slot, pending.size());
            if (added)
                pending.push_back(PendingGroup{material, cell, infoIt->second.second, {}});
            pending[groupIt->second].pieces.push_back(
                Piece{&mesh, mesh.elements[e], &c.world, &normalMatrices.back(), &infoIt->second.first});
            indexCount += mesh.elements[e].count;
        }
        r.batched = true;
        ++batchedCount_;
    }

    mesh_.vertices.clear();
    mesh_.indices.clear();
    mesh_.elements.clear();
    mesh_.vertices.reserve(indexCount);
    mesh_.indices.reserve(indexCount);
    groups_.clear();
    cells_.clear();
    // Cell by cell, so that each cell's groups are one range of the buffers; within a cell in
    // the order the scene first shows each look, the order of the unsplit batches, which
    // decides where two surfaces share a plane.
    std::sort(pending.begin(), pending.end(), [](const PendingGroup& a, const PendingGroup& b) {
        return a.cell != b.cell ? a.cell < b.cell : a.look < b.look;
    });
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const PendingGroup& slot = pending[i];
        if (i == 0 || slot.cell != pending[i - 1].cell) {
            BatchCell cell;
            cell.first = std::uint32_t(mesh_.indices.size());
            cell.firstVertex = std::uint32_t(mesh_.vertices.size());
            cell.firstGroup = std::uint32_t(groups_.size());
            cells_.push_back(cell);
        }
        BatchGroup group;
        group.material = slot.material;
        group.first = std::uint32_t(mesh_.indices.size());
        group.firstVertex = std::uint32_t(mesh_.vertices.size());
        for (const Piece& p : slot.pieces) {
            group.bakedTexcoords = p.info->baked;
            std::size_t before = mesh_.indices.size();
            appendTransformed(*p.mesh, p.range, *p.world, *p.normals,
                              p.info->baked ? p.info->transform : Mat4{}, p.info->color, mesh_);
            if (mirrors(*p.world))
                for (std::size_t i = before; i + 2 < mesh_.indices.size(); i += 3)
                    std::swap(mesh_.indices[i], mesh_.indices[i + 1]);
        }
        group.count = std::uint32_t(mesh_.indices.size()) - group.first;
        group.lastVertex = std::uint32_t(std::max<std::size_t>(mesh_.vertices.size(), 1) - 1);
        group.bounds = vertexBounds(mesh_, group.firstVertex);
        BatchCell& cell = cells_.back();
        cell.bounds = cell.count == 0 ? group.bounds : merged(cell.bounds, group.bounds);
        cell.count = std::uint32_t(mesh_.indices.size()) - cell.first;
        cell.lastVertex = group.lastVertex;
        if (group.count > 0) {
            groups_.push_back(group);
            ++cell.groupCount;
        }
    }
    std::erase_if(cells_, [](const BatchCell& c) { return c.count == 0; });
    ++version_;
    buildMs_ = double(timer.nsecsElapsed()) / 1e6;
}

} // namespace arena::render
