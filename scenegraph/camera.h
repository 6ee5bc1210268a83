#pragma once

// A camera attached to a node; it looks along the node's local −z axis with +y up. The effect
// settings are values handed to the renderer; every effect starts switched off.

#include <memory>
#include <string>

namespace arena {

struct Camera {
    std::string name;
    float fieldOfView = 60; // vertical, degrees
    float zNear = 1;
    float zFar = 100;
    bool usesOrthographicProjection = false;
    // Half the visible height in scene units for an orthographic projection.
    float orthographicScale = 1;

    bool wantsHDR = false;
    float exposureOffset = 0; // stops
    bool wantsExposureAdaptation = true;
    float minimumExposure = -15, maximumExposure = 15;

    float bloomIntensity = 0;
    float bloomThreshold = 1;
    float bloomBlurRadius = 4;

    float screenSpaceAmbientOcclusionIntensity = 0;
    float screenSpaceAmbientOcclusionRadius = 5; // scene units
    float screenSpaceAmbientOcclusionBias = 0.03f;

    float vignettingIntensity = 0;
    float vignettingPower = 0;
};

using CameraPtr = std::shared_ptr<Camera>;

inline CameraPtr makeCamera() {
    return std::make_shared<Camera>();
}

} // namespace arena
