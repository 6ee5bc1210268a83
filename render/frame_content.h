#pragma once

// What one frame draws, gathered from the scene on the CPU: the camera, the lights in world
// space, the static batches (world-space meshes merged by material) and the draws that stay
// separate (moving, new or transparent nodes).

#include "render/mesh_data.h"
#include "scenegraph/node.h"
#include "scenegraph/scene.h"

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace arena::render {

struct LightItem {
    LightType type = LightType::Omni;
    Vec3 position;
    Vec3 direction; // where the light travels
    Vec3 radiance;  // linear colour × intensity / 1000
    float start = 0, end = 0, falloff = 2;
    float cosInner = 1, cosOuter = 0, halfOuter = 0; // radians for the half angle
    bool castsShadow = false;
    int shadowMapSize = 1024;
    float shadowRadius = 1, shadowStrength = 1;
    float orthographicScale = 1;
};

struct DrawItem {
    GeometryPtr geometry;
    std::size_t element = 0;
    MaterialPtr material; // null: the default material
    Mat4 world;
    float opacity = 1;
    float depth = 0; // view depth of the node's centre, for sorting
};

struct BatchGroup {
    MaterialPtr material;
    bool bakedTexcoords = true;                    // texcoords already carry the contents transform
    std::uint32_t first = 0, count = 0;            // index range
    std::uint32_t firstVertex = 0, lastVertex = 0; // the vertices it uses, so the driver transforms no others
    BoundingBox bounds;                            // world bounds, to cull and order by
};

// The groups of one patch of floor lie together in the buffers, so a pass that ignores
// materials (a shadow map) draws the patch with one call.
struct BatchCell {
    std::uint32_t first = 0, count = 0;
    std::uint32_t firstVertex = 0, lastVertex = 0;
    std::uint32_t firstGroup = 0, groupCount = 0; // its groups, in groups()
    BoundingBox bounds;
};

// Builds and keeps the merged world-space meshes of the nodes that do not move.
class StaticBatches {
public:
    struct Candidate {
        Node* node;
        Mat4 world;
    };

    // Called once per frame with every visible opaque geometry node. Returns the nodes the
    // batches do not cover (to be drawn one by one); rebuilds the batches when batched nodes
    // changed, vanished, or enough new still nodes have gathered.
    std::vector<Candidate> update(const std::vector<Candidate>& visible);

    const MeshData& mesh() const { return mesh_; }
    const std::vector<BatchGroup>& groups() const { return groups_; }
    const std::vector<BatchCell>& cells() const { return cells_; }
    // Edge of the square patches of floor (x and z) the batches are split into: what lies
    // outside the view is not drawn and the rest is drawn nearest first.
    static constexpr float kCellSize = 16;
    // Counts rebuilds, so the GPU copy knows when to upload.
    std::uint64_t version() const { return version_; }
    double lastBuildMilliseconds() const { return buildMs_; }
    // Merges boxes with a chamfer below 2.5 cm as plain boxes (12 triangles instead of 300),
    // other rounded boxes with one bevel per edge (108) and rods thinner than 5 cm with half
    // their sides: for software rasterizers, where every small triangle costs a block of shading.
    void setSimplifySmallChamfers(bool on) { simplify_ = on; }
    void clear();

private:
    struct Record {
        std::weak_ptr<Node> node;
        Mat4 world;
        const Geometry* geometry = nullptr;
        std::uint64_t geometryRevision = 0;
        std::uint64_t nodeRevision = 0;
        std::uint64_t lastSeen = 0;
        int stillFrames = 0;
        bool batched = false;
        bool mover = false;
    };
    void rebuild(const std::vector<Candidate>& visible);

    // Converted meshes by the identity of their shared vertex bytes: equal primitives convert
    // once, and again only when no geometry uses those bytes any more.
    struct CachedMesh {
        std::vector<Bytes> bytes; // held so the addresses in the key stay theirs
        std::shared_ptr<const MeshData> mesh;
    };
    std::shared_ptr<const MeshData> convert(const Geometry& geometry);

    std::unordered_map<const Node*, Record> records_;
    std::map<std::vector<const void*>, CachedMesh> meshCache_;
    MeshData mesh_;
    std::vector<BatchGroup> groups_;
    std::vector<BatchCell> cells_;
    std::size_t batchedCount_ = 0;
    std::uint64_t frame_ = 0;
    std::uint64_t version_ = 0;
    double buildMs_ = 0;
    bool simplify_ = false;
};

bool isTransparent(const Material* material, float opacity);
// Node world transform's determinant sign matters for winding.
bool mirrors(const Mat4& m);

} // namespace arena::render
