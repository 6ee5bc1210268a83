#pragma once

// Assigns local lights to view-space clusters (screen tiles × depth slices) so that a pixel
// shades only the lights whose range reaches its cluster, not every light of the scene.

#include "scenegraph/math.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace arena::render {

struct ClusterView {
    Mat4 view;
    bool orthographic = false;
    float projX = 1, projY = 1; // projection(0,0) and (1,1)
    float zNear = 0.1f, zFar = 100;
    int width = 1, height = 1; // pixels
};

// A light's reach in world space: a sphere, and for a spot light also its cone, which keeps a
// downward spot out of the clusters beside and above it.
struct LightBounds {
    Vec3 center;
    float radius = 0;
    bool cone = false;
    Vec3 apex, direction;
    float halfAngle = 0, range = 0;
};

struct ClusterGrid {
    static constexpr int kTileSize = 32;
    // Thin slices hold fewer lights, and every listed light costs a software rasterizer full
    // shading; past 48 the lists shrink little more.
    static constexpr int kSlices = 48;

    int countX = 1, countY = 1, countZ = kSlices;
    float sliceScale = 1, sliceBias = 0; // slice = log(depth) · scale − bias
    std::vector<uint32_t> table;         // (first, count) per cluster
    std::vector<uint32_t> indices;       // light numbers, cluster by cluster
    uint32_t maxPerCluster = 0;

    // Every cluster that a light's sphere (and cone) reaches lists it, in increasing light order.
    // Other slice counts than kSlices are for measuring.
    void build(const ClusterView& view, const std::vector<LightBounds>& lights, int slices = kSlices);
    int clusterCount() const { return countX * countY * countZ; }

    // Working memory of build, kept so that a frame allocates nothing once the grid has seen
    // a view of its size.
    std::vector<float> sliceNear, sliceFar, edgeX, edgeY;
    std::vector<uint32_t> hits, hitsPerLight;

private:
    struct ViewLight;
    // The steps of build.
    void layOut(const ClusterView& view, int slices);
    int sliceOf(float depth) const;
    void addHits(const ClusterView& view, const ViewLight& light);
    void addSliceHits(const ClusterView& view, const ViewLight& light, int slice);
    void countHits();
    void spreadLights(std::size_t lightCount);
    float nearestSliced = 0.1f; // the depth the slices' log spacing starts from
    float widestEdge = 0;       // the largest lateral ÷ depth (or lateral) of a tile edge
};

inline LightBounds sphereBounds(Vec3 center, float radius) {
    LightBounds b;
    b.center = center;
    b.radius = radius;
    return b;
}

// The bounds of a spot cone of the given half angle and range: its cone and the smallest
// sphere around it.
LightBounds spotBounds(Vec3 position, Vec3 direction, float halfAngle, float range);

} // namespace arena::render
