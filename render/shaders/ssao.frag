#version 330 core

in vec2 vUv;
out float fragAo;

uniform sampler2D uDepth;
uniform mat4 uProjection;
uniform mat4 uInverseProjection;
uniform vec2 uDepthTexel;
uniform float uRadius;
uniform float uBias;
uniform float uIntensity;

vec3 viewPosition(vec2 uv) {
    float z = texture(uDepth, uv).r * 2.0 - 1.0;
    vec4 p = uInverseProjection * vec4(uv * 2.0 - 1.0, z, 1.0);
    return p.xyz / p.w;
}

float hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }

void main() {
    float depth = texture(uDepth, vUv).r;
    if (depth >= 1.0) {
        fragAo = 1.0;
        return;
    }
    vec3 p = viewPosition(vUv);
    vec3 px = viewPosition(vUv + vec2(uDepthTexel.x, 0.0));
    vec3 py = viewPosition(vUv + vec2(0.0, uDepthTexel.y));
    vec3 n = normalize(cross(px - p, py - p));
    if (dot(n, p) > 0.0)
        n = -n;

    // A small hemisphere kernel, turned per pixel; the blur pass hides the pattern.
    const vec3 kernel[8] = vec3[8](vec3(0.53, 0.18, 0.45), vec3(-0.42, 0.31, 0.28), vec3(0.11, -0.56, 0.51),
                                   vec3(-0.19, -0.22, 0.21), vec3(0.72, -0.35, 0.32), vec3(-0.61, -0.47, 0.58),
                                   vec3(0.05, 0.83, 0.36), vec3(-0.31, 0.06, 0.88));
    float angle = hash(gl_FragCoord.xy) * 6.2831853;
    vec3 randomVec = vec3(cos(angle), sin(angle), 0.0);
    vec3 t = normalize(randomVec - n * dot(randomVec, n));
    mat3 tbn = mat3(t, cross(n, t), n);

    float occlusion = 0.0;
    for (int i = 0; i < 8; ++i) {
        vec3 sample = p + tbn * kernel[i] * uRadius;
        vec4 clip = uProjection * vec4(sample, 1.0);
        vec2 suv = clip.xy / clip.w * 0.5 + 0.5;
        float sceneZ = viewPosition(suv).z;
        float rangeCheck = smoothstep(0.0, 1.0, uRadius / max(abs(p.z - sceneZ), 1e-4));
        occlusion += (sceneZ >= sample.z + uBias ? 1.0 : 0.0) * rangeCheck;
    }
    fragAo = clamp(1.0 - occlusion / 8.0 * uIntensity, 0.0, 1.0);
}
