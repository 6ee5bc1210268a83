#version 330 core

in vec2 vUv;
out vec4 fragColor;

uniform sampler2D uSource;
uniform vec2 uStep; // one texel along the blur direction

void main() {
    const float w[5] = float[5](0.227027, 0.1945946, 0.1216216, 0.054054, 0.016216);
    vec4 sum = texture(uSource, vUv) * w[0];
    for (int i = 1; i < 5; ++i) {
        sum += texture(uSource, vUv + uStep * float(i)) * w[i];
        sum += texture(uSource, vUv - uStep * float(i)) * w[i];
    }
    fragColor = sum;
}
