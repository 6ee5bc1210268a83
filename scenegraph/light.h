#pragma once

// A light attached to a node. Its position and direction come from the node: directional and
// spot lights shine along the node's local −z axis. A new light is a white omni light casting no
// shadow.

#include <QColor>
#include <QSize>
#include <cstdint>
#include <memory>
#include <string>

namespace arena {

enum class LightType { Ambient, Directional, Spot, Omni };
// How shadows are composed; the renderer may treat them all alike.
enum class ShadowMode { Forward, Deferred, Modulated };

struct Light {
    LightType type = LightType::Omni;
    std::string name;
    QColor color = Qt::white; // sRGB
    // 1000 stands for unit radiance; 0 switches the light off.
    float intensity = 1000;

    // Spot cone, full angles in degrees: full strength inside the inner cone, falling to zero
    // at the outer one.
    float spotInnerAngle = 0;
    float spotOuterAngle = 45;

    // Distance attenuation for spot and omni lights: full strength up to the start distance,
    // zero from the end distance, in between (1 − t)^exponent-like falloff shaped by the
    // exponent. An end distance of 0 means no attenuation (infinite range).
    float attenuationStartDistance = 0;
    float attenuationEndDistance = 0;
    float attenuationFalloffExponent = 2;

    bool castsShadow = false;
    QSize shadowMapSize{0, 0}; // 0 × 0: the renderer's choice
    float shadowRadius = 3;    // softness, in shadow-map texels
    QColor shadowColor = QColor(0, 0, 0, 128);
    ShadowMode shadowMode = ShadowMode::Forward;
    int shadowSampleCount = 0; // 0: the renderer's choice
    // Half the height of the area a directional light's shadow map covers, in scene units.
    float orthographicScale = 1;
    float zNear = 1, zFar = 100; // shadow projection range along the light direction

    std::uint64_t categoryBitMask = ~std::uint64_t{0};
};

using LightPtr = std::shared_ptr<Light>;

inline LightPtr makeLight(LightType type) {
    auto light = std::make_shared<Light>();
    light->type = type;
    return light;
}

} // namespace arena
