#version 330 core

// Forward shading, for what is drawn one by one over the lit scene (transparent surfaces).

in vec3 vWorldPosition;
in vec3 vNormal;
in vec2 vTexcoord;
in vec4 vColor;
in float vViewDepth;

layout(location = 0) out vec4 fragColor;

#include "surface.glsl"
#include "lighting.glsl"

void main() {
    Surface s = materialSurface();
    vec3 color = s.emission + s.albedo;
    if (uLit)
        color = s.emission + lightSurface(vWorldPosition, vViewDepth, s.normal, s.albedo, s.metal, s.roughness);
    // One bad value would spread over a whole block through the bloom blur.
    if (any(isnan(color)) || any(isinf(color)))
        color = vec3(0.0);
    // Half floats end at 65504: a tight highlight past that would turn into infinity and spread
    // through the bloom blur as a black block.
    color = min(color, vec3(4096.0));
    fragColor = vec4(color * s.multiply.rgb, s.alpha * s.multiply.a);
}
