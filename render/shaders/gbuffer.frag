#version 330 core

// The G-buffer of the opaque scene: what the lighting pass needs, per sample. The costly
// lighting then runs once per pixel, not once per sample of every overlapping triangle.

in vec3 vWorldPosition;
in vec3 vNormal;
in vec2 vTexcoord;
in vec4 vColor;
in float vViewDepth;

// Eight bits a channel. Every encoding is zero where nothing was drawn and linear enough that
// the resolve's average over a pixel's samples, divided by the coverage, is the mean surface.
layout(location = 0) out vec4 outAlbedo;   // square root of linear albedo × tint, coverage
layout(location = 1) out vec4 outNormal;   // world normal × 0.5 + 0.5 (zero normal: unlit), roughness
layout(location = 2) out vec4 outEmission; // square root of emission × tint / EMISSION_RANGE, metalness

#include "surface.glsl"
#include "gbuffer_encoding.glsl"

void main() {
    Surface s = materialSurface();
    vec3 albedo = uLit ? s.albedo * s.multiply.rgb : vec3(0.0);
    vec3 emission = (uLit ? s.emission : s.albedo + s.emission) * s.multiply.rgb;
    vec3 normal = uLit ? s.normal : vec3(0.0);
    outAlbedo = vec4(sqrt(clamp(albedo, 0.0, 1.0)), 1.0);
    outNormal = vec4(normal * 0.5 + 0.5, uLit ? s.roughness : 0.0);
    outEmission = vec4(sqrt(clamp(emission / EMISSION_RANGE, 0.0, 1.0)), uLit ? s.metal : 0.0);
}
