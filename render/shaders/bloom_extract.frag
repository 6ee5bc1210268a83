#version 330 core

in vec2 vUv;
out vec4 fragColor;

uniform sampler2D uHdr;
uniform vec2 uSourceTexel;
uniform float uExposure;
uniform float uThreshold;

void main() {
    // Four bilinear taps average a 4x4 block of the full-size image.
    vec3 c = texture(uHdr, vUv + uSourceTexel * vec2(-1.0, -1.0)).rgb;
    c += texture(uHdr, vUv + uSourceTexel * vec2(1.0, -1.0)).rgb;
    c += texture(uHdr, vUv + uSourceTexel * vec2(-1.0, 1.0)).rgb;
    c += texture(uHdr, vUv + uSourceTexel * vec2(1.0, 1.0)).rgb;
    c *= 0.25 * uExposure;
    if (any(isnan(c)) || any(isinf(c)))
        c = vec3(0.0);
    float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
    // Soft knee so the bloom does not switch on with a hard edge.
    float knee = uThreshold * 0.5;
    float soft = clamp(luma - uThreshold + knee, 0.0, 2.0 * knee);
    soft = soft * soft / (4.0 * knee + 1e-4);
    float contribution = max(soft, luma - uThreshold) / max(luma, 1e-4);
    // Bounded so the blur's sums stay within half floats.
    fragColor = vec4(min(c * contribution, vec3(1024.0)), 1.0);
}
