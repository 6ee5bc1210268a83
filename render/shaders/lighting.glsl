// Light arriving at a surface point: ambient, directional and clustered local lights with their
// shadows, and the lighting environment. Shared by the forward and the deferred passes.

#include "colour.glsl"

const float PI = 3.14159265359;
const int MAX_DIRECTIONAL = 4;

uniform vec3 uCameraPosition;
uniform bool uOrthographic;
uniform vec3 uCameraForward;

// How many directional lights and shadow casters there are, built into the program (from the
// switches DIRECTIONAL_1/2/4 and CASTERS_1/2/4): loops of a constant count are unrolled, and
// software GL then reads their lights' uniforms as plain values instead of gathering them for
// every pixel.
#ifdef DIRECTIONAL_1
#define DIRECTIONAL_BIT0 1
#else
#define DIRECTIONAL_BIT0 0
#endif
#ifdef DIRECTIONAL_2
#define DIRECTIONAL_BIT1 2
#else
#define DIRECTIONAL_BIT1 0
#endif
#ifdef DIRECTIONAL_4
#define DIRECTIONAL_BIT2 4
#else
#define DIRECTIONAL_BIT2 0
#endif
#define DIRECTIONAL_COUNT (DIRECTIONAL_BIT0 + DIRECTIONAL_BIT1 + DIRECTIONAL_BIT2)
#ifdef CASTERS_1
#define CASTERS_BIT0 1
#else
#define CASTERS_BIT0 0
#endif
#ifdef CASTERS_2
#define CASTERS_BIT1 2
#else
#define CASTERS_BIT1 0
#endif
#ifdef CASTERS_4
#define CASTERS_BIT2 4
#else
#define CASTERS_BIT2 0
#endif
#define CASTER_COUNT (CASTERS_BIT0 + CASTERS_BIT1 + CASTERS_BIT2)

// Lights that reach everything: ambient sum and a few directional lights without shadows.
uniform vec3 uAmbient;
uniform vec3 uDirectionalDirection[MAX_DIRECTIONAL]; // direction the light travels
uniform vec3 uDirectionalRadiance[MAX_DIRECTIONAL];

// Lights that cast shadows, directional ones first, four vec4 each as in uLightData; caster i
// uses shadow layer i. Built with SHADOW_MASK, CASTER_COUNT counts the directional ones only:
// the others come with the clustered lights.
uniform vec4 uCasterLight[16];

// Other local lights, assigned to view clusters on the CPU (s.w: see the loop below).
uniform samplerBuffer uLightData;       // 4 texels per light
uniform usamplerBuffer uClusterTable;   // (first index, count) per cluster
uniform usamplerBuffer uLightIndices;
uniform ivec3 uClusterCount;
uniform vec2 uTileSize;
uniform vec2 uSliceParams; // slice = log(depth) * x - y

// Shadows: one array layer per casting light.
uniform sampler2DArrayShadow uShadowMaps;
uniform mat4 uShadowMatrix[4];
uniform float uShadowRadius[4];   // filter radius in texels
uniform float uShadowStrength[4]; // alpha of the shadow colour
uniform float uShadowTexelWorld[4]; // a texel's world size, per unit of depth for spot maps
uniform bool uShadowPerspective[4];
uniform float uShadowTexel;

#ifdef SHADOW_MASK
// The casters' shadows were filtered beforehand at half resolution (shadow_mask.frag),
// channel i for caster i; the deferred pass reads them for its pixel into gShadowMask before
// lighting it.
uniform sampler2D uShadowMask;
vec3 gShadowMask = vec3(1.0);

// The four mask texels around a pixel, weighed bilinearly and by how near the view depth each
// was taken at lies to the pixel's own: along an edge, each surface keeps its own shadows.
vec3 upsampledShadows(vec2 uv, float viewDepth) {
    ivec2 size = textureSize(uShadowMask, 0);
    vec2 t = uv * vec2(size) - 0.5;
    vec2 f = fract(t);
    ivec2 base = ivec2(floor(t));
    vec3 sum = vec3(0.0);
    float total = 0.0;
    for (int k = 0; k < 4; ++k) {
        ivec2 corner = ivec2(k & 1, k >> 1);
        ivec2 texel = clamp(base + corner, ivec2(0), size - 1);
        vec4 m = texelFetch(uShadowMask, texel, 0);
        float r = (m.a - viewDepth) / viewDepth * 40.0;
        vec2 b = mix(1.0 - f, f, vec2(corner));
        float w = b.x * b.y / (1.0 + r * r) + 1e-6;
        sum += m.rgb * w;
        total += w;
    }
    return sum / total;
}
#endif

// Lighting environment: an equirectangular image with mipmaps, used when the program is built
// with ENVIRONMENT.
uniform sampler2D uEnvironment;
uniform float uEnvironmentIntensity;
uniform float uEnvironmentMaxLod;
// The image's mean: what its last mip level, which diffuse light would read, holds.
uniform vec3 uEnvironmentIrradiance;


// The fifth power multiplied out: software GL's pow is an exp and a log per lane.
vec3 fresnelSchlick(float vh, vec3 f0) {
    float x = clamp(1.0 - vh, 0.0, 1.0);
    float x2 = x * x;
    return f0 + (1.0 - f0) * (x2 * x2 * x);
}

// Radiance leaving towards the eye for light of the given radiance arriving along l.
vec3 shade(vec3 n, vec3 v, vec3 l, vec3 radiance, vec3 albedo, vec3 f0, float metal, float a) {
    float nl = max(dot(n, l), 0.0);
    if (nl <= 0.0)
        return vec3(0.0);
    vec3 h = normalize(v + l);
    float nv = max(dot(n, v), 1e-3);
    float nh = max(dot(n, h), 0.0);
    vec3 f = fresnelSchlick(max(dot(v, h), 0.0), f0);
    // GGX distribution a²/(π d²) times the Smith-Schlick visibility
    // (n·v/(n·v(1-k)+k))(n·l/(n·l(1-k)+k))/(4 n·v n·l), with n·v n·l cancelled: one division
    // instead of four, which software GL pays for every light of every pixel.
    float a2 = a * a;
    float d = nh * nh * (a2 - 1.0) + 1.0;
    float k = a * 0.5;
    vec3 specular = f * (a2 / (4.0 * PI * d * d * (nv * (1.0 - k) + k) * (nl * (1.0 - k) + k)));
    vec3 diffuse = (1.0 - f) * (1.0 - metal) * albedo / PI;
    // Intensity 1000 on a white matte surface facing the light gives 1.0, hence the factor PI.
    return (diffuse + specular) * radiance * nl * PI;
}

float shadowFactor(int layer, vec3 position, vec3 n) {
    // Push the lookup off the surface by more than the filter reaches, so the filter taps of a
    // sloped receiver never compare it with itself.
    float w = uShadowPerspective[layer] ? (uShadowMatrix[layer] * vec4(position, 1.0)).w : 1.0;
    float texel = uShadowTexelWorld[layer] * w;
    vec4 s = uShadowMatrix[layer] * vec4(position + n * texel * (1.5 + uShadowRadius[layer]), 1.0);
    vec3 c = s.xyz / s.w;
    if (c.x <= 0.0 || c.x >= 1.0 || c.y <= 0.0 || c.y >= 1.0 || c.z >= 1.0)
        return 1.0;
    float r = max(uShadowRadius[layer], 1.0) * uShadowTexel * 0.75;
#ifdef FEW_SHADOW_TAPS
    // Four bilinear comparisons on a rotated square still blend 16 texels.
    const int TAPS = 4;
    const vec2 taps[4] = vec2[4](vec2(-0.62, -0.21), vec2(0.21, -0.62), vec2(0.62, 0.21), vec2(-0.21, 0.62));
#else
    const int TAPS = 8;
    const vec2 taps[8] = vec2[8](vec2(-0.94, -0.40), vec2(0.95, -0.77), vec2(-0.09, -0.93), vec2(0.34, 0.29),
                                 vec2(-0.92, 0.46), vec2(0.53, 0.85), vec2(-0.35, 0.16), vec2(0.82, 0.12));
#endif
    float sum = 0.0;
    for (int i = 0; i < TAPS; ++i)
        sum += texture(uShadowMaps, vec4(c.xy + taps[i] * r, float(layer), c.z));
    float lit = sum / float(TAPS);
    return 1.0 - uShadowStrength[layer] * (1.0 - lit);
}

vec2 equirect(vec3 d) {
    return vec2(atan(d.x, -d.z) / (2.0 * PI) + 0.5, acos(clamp(d.y, -1.0, 1.0)) / PI);
}

vec3 environment(vec3 d, float lod) {
    return colourTexel(textureLod(uEnvironment, equirect(d), lod)).rgb * uEnvironmentIntensity;
}

// Karis' analytic fit of the split-sum environment BRDF.
vec3 environmentBrdf(vec3 f0, float roughness, float nv) {
    const vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
    const vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
    vec4 r = roughness * c0 + c1;
    float a004 = min(r.x * r.x, exp2(-9.28 * nv)) * r.x + r.y;
    vec2 ab = vec2(-1.04, 1.04) * a004 + r.zw;
    return f0 * ab.x + ab.y;
}

// Radiance of an omni or spot light (packed as in uLightData: position and range; radiance
// and type; direction and shadow channel; cone scale and bias, falloff exponent, fade scale)
// arriving at a point, and the direction towards the light.
vec3 localRadiance(vec4 p, vec4 c, vec4 s, vec4 q, vec3 position, out vec3 l) {
    vec3 toLight = p.xyz - position;
    float d2 = dot(toLight, toLight);
    float inverse = inversesqrt(max(d2, 1e-8));
    l = toLight * inverse;
    float d = d2 * inverse;
    // Omni lights have a cone scale of 0 and a bias of 1.
    float t = clamp(dot(-l, s.xyz) * q.x + q.y, 0.0, 1.0);
    float cone = t * t * (3.0 - 2.0 * t);
    // Full strength up to the start distance, then down to nothing at the end.
    float fade = clamp((p.w - d) * q.w, 0.0, 1.0);
    return d < p.w ? c.rgb * pow(max(fade, 1e-6), q.z) * cone : vec3(0.0);
}

// Adds shadow-casting light i where it reaches the point.
void addCaster(int i, vec3 position, vec3 n, vec3 v, vec3 albedo, vec3 f0, float metal, float a,
               inout vec3 color) {
    vec4 p = uCasterLight[i * 4], c = uCasterLight[i * 4 + 1];
    vec4 s = uCasterLight[i * 4 + 2], q = uCasterLight[i * 4 + 3];
    vec3 l = -s.xyz;
    vec3 radiance = c.rgb;
    if (c.w > 0.5)
        radiance = localRadiance(p, c, s, q, position, l);
    if (dot(n, l) > 0.0 && max(radiance.r, max(radiance.g, radiance.b)) > 0.0)
#ifdef SHADOW_MASK
        color += shade(n, v, l, radiance * gShadowMask[i], albedo, f0, metal, a);
#else
        color += shade(n, v, l, radiance * shadowFactor(i, position, n), albedo, f0, metal, a);
#endif
}

// Everything but emission, for a lit surface at a world position and view depth.
vec3 lightSurface(vec3 position, float viewDepth, vec3 n, vec3 albedo, float metal, float roughness) {
    float a = roughness * roughness;
    vec3 v = uOrthographic ? -uCameraForward : normalize(uCameraPosition - position);
    vec3 f0 = mix(vec3(0.04), albedo, metal);
    float nv = max(dot(n, v), 1e-3);

    vec3 color = uAmbient * albedo * (1.0 - metal);
    for (int i = 0; i < DIRECTIONAL_COUNT; ++i)
        color += shade(n, v, -uDirectionalDirection[i], uDirectionalRadiance[i], albedo, f0, metal, a);
    for (int i = 0; i < CASTER_COUNT; ++i)
        addCaster(i, position, n, v, albedo, f0, metal, a, color);

    ivec2 tile = ivec2(gl_FragCoord.xy / uTileSize);
    int slice = int(log(max(viewDepth, 1e-4)) * uSliceParams.x - uSliceParams.y);
    ivec3 cell = clamp(ivec3(tile, slice), ivec3(0), uClusterCount - 1);
    int cluster = (cell.z * uClusterCount.y + cell.y) * uClusterCount.x + cell.x;
    uvec2 range = texelFetch(uClusterTable, cluster).xy;
    for (uint k = 0u; k < range.y; ++k) {
        // Cheapest rejections first: range, then cone (omni lights store a cone cosine of -2).
        int index = int(texelFetch(uLightIndices, int(range.x + k)).r) * 4;
        vec4 p = texelFetch(uLightData, index);
        vec3 toLight = p.xyz - position;
        if (dot(toLight, toLight) >= p.w * p.w)
            continue;
        vec4 c = texelFetch(uLightData, index + 1);
        vec4 s = texelFetch(uLightData, index + 2);
        vec4 q = texelFetch(uLightData, index + 3);
        vec3 l;
        vec3 radiance = localRadiance(p, c, s, q, position, l);
        // A shadow-casting light among these keeps 1 + its shadow mask channel in s.w.
#ifdef SHADOW_MASK
        radiance *= s.w > 0.5 ? gShadowMask[clamp(int(s.w) - 1, 0, 2)] : 1.0;
#else
        if (s.w > 0.5)
            continue; // the forward pass lights it with the other casters, shadow and all
#endif
        color += shade(n, v, l, radiance, albedo, f0, metal, a);
    }

#ifdef ENVIRONMENT
    vec3 r = reflect(-v, n);
    vec3 irradiance = uEnvironmentIrradiance;
    vec3 prefiltered = environment(r, roughness * uEnvironmentMaxLod);
    vec3 kd = (1.0 - metal) * (1.0 - fresnelSchlick(nv, f0) * 0.5);
    color += irradiance * albedo * kd + prefiltered * environmentBrdf(f0, roughness, nv);
#endif

    return color;
}
