#pragma once

#include "scenegraph/camera.h"
#include "scenegraph/scene.h"

#include <nlohmann/json.hpp>

namespace arena {

// Builds the sports hall around a layout: floor joints and spawn insets on the root, the hall
// geometry under "OAInterior" and its lights under "OALighting" (both scaled 0.82 in height),
// the reflection image and background. Ends with the interior switched off.
void OADressScene(Scene& scene, const nlohmann::json& layout);

// Shows the hall ("OAInterior", "OALighting") and hides "EditorLighting" when on, the reverse
// when off. Only the root's direct children count; missing ones are skipped.
void OASetInterior(Scene& scene, bool on);

// The photographic look every camera shares: HDR, fixed exposure, bloom, SSAO, vignette.
void OAConfigureCamera(Camera& camera);

} // namespace arena
