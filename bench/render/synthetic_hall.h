#pragma once

#include "scenegraph/scene.h"

namespace arena::bench {

struct HallOptions {
    float width = 80, depth = 60;
    int props = 800;
    bool allLights = true; // false keeps 5: ambient, two directional, the two shadow-casting spots
};

struct Hall {
    ScenePtr scene;
    NodePtr camera;
    std::size_t nodes = 0;
    std::size_t lights = 0;
};

// A hall like the dressed arena, built from the same kinds of pieces: textured boxes fitted
// per face, rods, luminaires with a spot and a fill each, and detailed modular props.
Hall makeSyntheticHall(const HallOptions& options);

} // namespace arena::bench
