#pragma once

// Depth maps for the lights that cast shadows, one layer of a texture array each, re-rendered
// only when the static batches, a caster's placement or the moving geometry changed.

#include "render/frame_content.h"
#include "render/gl_program.h"

#include <vector>

namespace arena::render {

struct ShadowCaster {
    int lightIndex = 0; // into the frame's lights
    Mat4 viewProjection;
    Mat4 textureMatrix; // world to shadow texture coordinates and depth
};

// The light's view-projection for its shadow map, fitted to the world bounds of the scene.
Mat4 shadowViewProjection(const LightItem& light, const BoundingBox& bounds);

class ShadowMaps {
public:
    static constexpr int kMaxLayers = 4;

    explicit ShadowMaps(GL* gl)
        : gl_(gl) {}
    ~ShadowMaps();
    ShadowMaps(const ShadowMaps&) = delete;
    ShadowMaps& operator=(const ShadowMaps&) = delete;

    // Makes sure there is a layer of `size` pixels for each caster; returns whether the
    // storage was (re)made, which invalidates every layer.
    bool prepare(int layers, int size);
    void beginLayer(int layer);
    GLuint texture() const { return texture_; }
    int size() const { return size_; }

    // What each layer was last rendered from; the renderer compares before drawing again.
    std::vector<Mat4> renderedMatrices;
    std::uint64_t renderedBatchVersion = ~std::uint64_t{0};

private:
    GL* gl_;
    GLuint texture_ = 0, framebuffer_ = 0;
    int layers_ = 0, size_ = 0;
};

} // namespace arena::render
