// The resolved G-buffer (gbuffer.frag) as the full-screen passes read it, texel by texel (a
// filtered lookup would cost four). Edge pixels hold the average of their samples, scaled by
// coverage, which the readers divide out before decoding.

uniform sampler2D uAlbedo;
uniform sampler2D uNormal;
uniform sampler2D uEmission;
uniform sampler2D uDepth;
uniform mat4 uInverseViewProjection;
uniform mat4 uView;

// The world position drawn at a texel, whose texture coordinates are uv, and its view depth:
// the shadow mask pass stores that depth, and the lighting pass compares its own with it.
vec3 gbufferPosition(ivec2 texel, vec2 uv, out float viewDepth) {
    float depth = texelFetch(uDepth, texel, 0).r;
    vec4 p = uInverseViewProjection * vec4(uv * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
    vec3 position = p.xyz / p.w;
    viewDepth = -(uView * vec4(position, 1.0)).z;
    return position;
}
