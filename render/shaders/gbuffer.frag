#version 330 core

// The G-buffer of the opaque scene: what the lighting pass needs, per sample. The costly
// lighting then runs once per pixel, not once per sample of every overlapping triangle.

in vec3 vWorldPosition;
in vec3 vNormal;
in vec2 vTexcoord;
in vec4 vColor;
in float vViewDepth;

layout(location = 0) out vec4 outAlbedo;   // linear albedo × tint, coverage
layout(location = 1) out vec4 outNormal;   // world normal (zero: unlit), roughness
layout(location = 2) out vec4 outEmission; // emission × tint, metalness

#include "surface.glsl"

void main() {
    Surface s = materialSurface();
    if (uLit) {
        outAlbedo = vec4(s.albedo * s.multiply.rgb, 1.0);
        outNormal = vec4(s.normal, s.roughness);
        outEmission = vec4(s.emission * s.multiply.rgb, s.metal);
    } else {
        outAlbedo = vec4(0.0, 0.0, 0.0, 1.0);
        outNormal = vec4(0.0);
        outEmission = vec4((s.albedo + s.emission) * s.multiply.rgb, 0.0);
    }
}
