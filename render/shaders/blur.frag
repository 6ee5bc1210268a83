#version 330 core

in vec2 vUv;
out vec4 fragColor;

uniform sampler2D uSource;
uniform vec2 uStep; // one texel along the blur direction

// A nine-texel Gaussian in five filtered lookups: each pair of neighbouring texels is read in
// one lookup placed between them by their weights.
void main() {
    const float w[3] = float[3](0.227027, 0.3162162, 0.0702703);
    const float o[3] = float[3](0.0, 1.3846154, 3.2307692);
    vec4 sum = texture(uSource, vUv) * w[0];
    for (int i = 1; i < 3; ++i) {
        sum += texture(uSource, vUv + uStep * o[i]) * w[i];
        sum += texture(uSource, vUv - uStep * o[i]) * w[i];
    }
    fragColor = sum;
}
