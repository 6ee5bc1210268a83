/*
 * Starts a scene with a fresh root node and lighting intensity 1.
 */
#include "scenegraph/scene.h"

namespace arena {

Scene::Scene()
    : root_(Node::create()) {
    lightingEnvironment.intensity = 1;
}

ScenePtr Scene::create() {
    return std::make_shared<Scene>();
}

} // namespace arena
