#pragma once

#include "scenegraph/material.h"
#include "scenegraph/node.h"

#include <memory>

namespace arena {

class Scene;
using ScenePtr = std::shared_ptr<Scene>;

// A scene: one root node plus what is drawn behind and around it.
class Scene {
public:
    Scene();
    static ScenePtr create();

    const NodePtr& rootNode() const { return root_; }

    // A colour or an image (an equirectangular panorama) behind everything; empty draws black.
    MaterialProperty background;
    // Image-based ambient light and reflections: an image (equirectangular) and its intensity.
    MaterialProperty lightingEnvironment;

private:
    NodePtr root_;
};

} // namespace arena
