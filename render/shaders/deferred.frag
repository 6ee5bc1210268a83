#version 330 core

// Lights the resolved G-buffer once per pixel.

in vec2 vUv;
out vec4 fragColor;

#include "lighting.glsl"
#include "gbuffer_encoding.glsl"
#include "gbuffer_read.glsl"

void main() {
    ivec2 texel = ivec2(gl_FragCoord.xy);
    vec4 albedo = texelFetch(uAlbedo, texel, 0);
    float coverage = albedo.a;
    if (coverage <= 0.0) {
        fragColor = vec4(0.0);
        return;
    }
    vec4 normal = min(texelFetch(uNormal, texel, 0) / coverage, 1.0);
    vec4 emission = min(texelFetch(uEmission, texel, 0) / coverage, 1.0);
    vec3 base = min(albedo.rgb / coverage, 1.0);
    vec3 color = emission.rgb * emission.rgb * EMISSION_RANGE;
    normal.xyz = normal.xyz * 2.0 - 1.0;
    float lit = length(normal.xyz);
    if (lit > 0.05) {
        float viewDepth;
        vec3 position = gbufferPosition(texel, vUv, viewDepth);
        vec3 n = normal.xyz / lit;
#ifdef SHADOW_MASK
        gShadowMask = upsampledShadows(vUv, viewDepth);
#endif
        color += lightSurface(position, viewDepth, n, base * base, emission.a, clamp(normal.w, 0.04, 1.0)) *
                 min(lit, 1.0);
    }
    if (any(isnan(color)) || any(isinf(color)))
        color = vec3(0.0);
    // Half floats end at 65504: a tight highlight past that would turn into infinity and spread
    // through the bloom blur as a black block.
    color = min(color, vec3(4096.0));
    // Premultiplied by coverage, as the composite pass expects.
    fragColor = vec4(color * coverage, coverage);
}
