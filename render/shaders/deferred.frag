#version 330 core

// Lights the resolved G-buffer once per pixel. Edge pixels hold the average of their samples,
// scaled by coverage, which is divided out here.

in vec2 vUv;
out vec4 fragColor;

uniform sampler2D uAlbedo;
uniform sampler2D uNormal;
uniform sampler2D uEmission;
uniform sampler2D uDepth;
uniform mat4 uInverseViewProjection;
uniform mat4 uView;

#include "lighting.glsl"

void main() {
    vec4 albedo = texture(uAlbedo, vUv);
    float coverage = albedo.a;
    if (coverage <= 0.0) {
        fragColor = vec4(0.0);
        return;
    }
    vec4 normal = texture(uNormal, vUv) / coverage;
    vec4 emission = texture(uEmission, vUv) / coverage;
    vec3 color = emission.rgb;
    float lit = length(normal.xyz);
    if (lit > 0.05) {
        float depth = texture(uDepth, vUv).r;
        vec4 p = uInverseViewProjection * vec4(vUv * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
        vec3 position = p.xyz / p.w;
        float viewDepth = -(uView * vec4(position, 1.0)).z;
        vec3 n = normal.xyz / lit;
        color += lightSurface(position, viewDepth, n, albedo.rgb / coverage, clamp(emission.a, 0.0, 1.0),
                              clamp(normal.w, 0.04, 1.0)) * min(lit, 1.0);
    }
    if (any(isnan(color)) || any(isinf(color)))
        color = vec3(0.0);
    // Half floats end at 65504: a tight highlight past that would turn into infinity and spread
    // through the bloom blur as a black block.
    color = min(color, vec3(4096.0));
    // Premultiplied by coverage, as the composite pass expects.
    fragColor = vec4(color * coverage, coverage);
}
