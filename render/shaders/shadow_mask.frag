#version 330 core

// The casting lights' shadows at half resolution, one channel for each of up to three casters
// and the view depth they were taken at in alpha, from the resolved G-buffer. On software GL
// every shadow tap costs its full price at every pixel; the lighting pass (built with
// SHADOW_MASK) then reads all casters from the four texels around each pixel.

in vec2 vUv;
out vec4 fragColor;

#include "lighting.glsl"
#include "gbuffer_read.glsl"

void main() {
    // The pixel at the middle of the texel, which is where the lighting pass's upsampling
    // places this texel's value.
    ivec2 size = textureSize(uDepth, 0);
    ivec2 texel = min(ivec2(vUv * vec2(size)), size - 1);
    float coverage = texelFetch(uAlbedo, texel, 0).a;
    vec3 normal = texelFetch(uNormal, texel, 0).xyz / max(coverage, 1e-3) * 2.0 - 1.0;
    float lit = length(normal);
    vec3 shadows = vec3(1.0);
    float viewDepth = 65504.0; // nothing drawn: as far as a half float goes
    if (coverage > 0.0 && lit > 0.05) {
        vec3 position = gbufferPosition(texel, vUv, viewDepth);
        vec3 n = normal / lit;
        for (int i = 0; i < CASTER_COUNT && i < 3; ++i)
            shadows[i] = shadowFactor(i, position, n);
    }
    fragColor = vec4(shadows, viewDepth);
}
