#pragma once

// Walks the visible scene once per frame: world transforms, lights, and the geometry nodes
// split into opaque candidates for batching and transparent elements for the sorted pass.

#include "render/frame_content.h"

namespace arena::render {

struct GatheredScene {
    std::vector<LightItem> lights;
    Vec3 ambient;
    std::vector<StaticBatches::Candidate> opaque; // whole nodes, opacity 1
    std::vector<DrawItem> transparent;
    BoundingBox bounds; // world bounds of everything drawn
    bool hasBounds = false;
};

void gatherScene(const Node& root, const Mat4& view, GatheredScene& out);

// sRGB colour to linear components.
Vec3 linearColor(const QColor& c);

} // namespace arena::render
