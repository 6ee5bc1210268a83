#version 330 core

in vec2 vUv;
out vec4 fragColor;

uniform sampler2D uHdr;
uniform sampler2D uBloom;
uniform sampler2D uAo;
uniform bool uHasBloom;
uniform bool uHasAo;
uniform bool uToneMap;
uniform float uExposure; // linear factor
uniform float uBloomIntensity;
uniform float uVignetteIntensity;
uniform float uVignettePower;
uniform vec3 uBackground; // linear; shows where nothing was drawn

// Hable's filmic curve, normalised so the white point maps to 1.
vec3 filmic(vec3 x) {
    const float A = 0.22, B = 0.30, C = 0.10, D = 0.20, E = 0.01, F = 0.30;
    return ((x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F)) - E / F;
}

vec3 linearToSrgb(vec3 c) {
    c = clamp(c, 0.0, 1.0);
    return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(0.0031308, c));
}

vec3 toneMap(vec3 c) {
    if (!uToneMap)
        return c;
    const float white = 6.0;
    return filmic(c * 2.0) / filmic(vec3(white));
}

void main() {
    // Alpha is the drawn coverage after the resolve, so edges against the background stay smooth
    // and the background colour comes out exactly as set.
    vec4 hdr = texelFetch(uHdr, ivec2(gl_FragCoord.xy), 0);
    float coverage = clamp(hdr.a, 0.0, 1.0);
    vec3 c = coverage > 0.0 ? hdr.rgb / coverage : vec3(0.0);
    if (uHasAo)
        c *= texture(uAo, vUv).r;
    c *= uExposure;
    vec3 bloom = uHasBloom ? texture(uBloom, vUv).rgb * uBloomIntensity : vec3(0.0);
    vec3 color = toneMap(c + bloom) * coverage + (uBackground + toneMap(bloom)) * (1.0 - coverage);
    if (uVignetteIntensity > 0.0) {
        float r = length(vUv - 0.5) * 1.41421356;
        color *= 1.0 - uVignetteIntensity * pow(clamp(r, 0.0, 1.0), max(uVignettePower, 0.01));
    }
    fragColor = vec4(linearToSrgb(color), 1.0);
}
