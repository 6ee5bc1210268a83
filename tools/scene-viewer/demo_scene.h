#pragma once

#include "scenegraph/scene.h"

namespace arena::viewer {

struct DemoScene {
    ScenePtr scene;
    NodePtr camera;
    Vec3 target;
};

// A lit floor with boxes, cylinders, spheres, tori and flat text under a grid of 64 local
// lights, two of which (a directional key and one spot) cast shadows. `materials` is the
// folder of texture images; missing files leave plain colours.
DemoScene makeDemoScene(const QString& materials);

} // namespace arena::viewer
