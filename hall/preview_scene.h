#pragma once

#include "scenegraph/node.h"
#include "scenegraph/scene.h"

#include <nlohmann/json.hpp>
#include <string>

namespace arena {

// The editor's preview of a layout document: concrete slab, steel rails, painted markings,
// floor lettering, one cloned node tree per placed prop (tinted and detailed), the editor's
// own lights ("EditorLighting") and the dressed hall with its interior hidden. A new scene
// every call; nothing is shared with earlier ones but cached images. The document may be
// anything: mistyped values read as 0, a prop of an unknown type is left out.
ScenePtr buildPreviewScene(const nlohmann::json& layout);

// The camera of one of the two fixed views: a new node with a new orthographic camera, and the
// point the view's interactive controller orbits about.
struct PreviewCamera {
    NodePtr node;
    Vec3 target;
};
PreviewCamera previewCamera(const nlohmann::json& layout, bool top);

// The stats label: area, size and number of modules.
std::string previewStats(const nlohmann::json& layout);

// Brightness of a prop's fibreglass from bits 16–23 of its finish seed: 0.86 … 1.08.
double finishTint(std::uint32_t finishSeed);

} // namespace arena
