// Material inputs of a surface fragment, shared by the forward and the G-buffer passes.
// Expects the varyings vWorldPosition, vNormal, vTexcoord and vColor. The program is built
// per set of maps the material has (DIFFUSE_MAP, METALNESS_MAP, ROUGHNESS_MAP, NORMAL_MAP,
// EMISSION_MAP, MULTIPLY_MAP defined or not; ROUGHNESS_IN_NORMAL with NORMAL_MAP when the
// roughness map rides in the normal map's alpha).

#include "colour.glsl"

// Material. Colours are linear; a map, when present, replaces the value.
uniform vec4 uDiffuseColor;
uniform sampler2D uDiffuseMap;
uniform float uMetalness;
uniform sampler2D uMetalnessMap;
uniform float uRoughness;
uniform sampler2D uRoughnessMap;
uniform sampler2D uNormalMap;
uniform float uNormalIntensity;
uniform vec3 uEmissionColor;
uniform sampler2D uEmissionMap;
uniform vec4 uMultiplyColor;
uniform sampler2D uMultiplyMap;
uniform bool uLit; // false for the constant lighting model
uniform float uOpacity;

// Normal mapping without stored tangents: the frame comes from screen-space derivatives.
mat3 cotangentFrame(vec3 n, vec3 p, vec2 uv) {
    vec3 dp1 = dFdx(p);
    vec3 dp2 = dFdy(p);
    vec2 duv1 = dFdx(uv);
    vec2 duv2 = dFdy(uv);
    vec3 dp2perp = cross(dp2, n);
    vec3 dp1perp = cross(n, dp1);
    vec3 t = dp2perp * duv1.x + dp1perp * duv2.x;
    vec3 b = dp2perp * duv1.y + dp1perp * duv2.y;
    float scale = max(dot(t, t), dot(b, b));
    if (scale < 1e-20)
        return mat3(vec3(0.0), vec3(0.0), n);
    float inv = inversesqrt(scale);
    return mat3(t * inv, b * inv, n);
}

struct Surface {
    vec3 albedo;
    float alpha;
    vec3 emission;
    vec4 multiply;
    float metal;
    float roughness;
    vec3 normal;
};

Surface materialSurface() {
    Surface s;
    vec2 uv = vTexcoord;
#ifdef DIFFUSE_MAP
    vec4 base = colourTexel(texture(uDiffuseMap, uv));
#else
    vec4 base = uDiffuseColor;
#endif
    s.albedo = base.rgb;
    s.alpha = base.a * uOpacity * vColor.a;
    s.emission = uEmissionColor;
#ifdef EMISSION_MAP
    s.emission *= colourTexel(texture(uEmissionMap, uv)).rgb;
#endif
    s.multiply = uMultiplyColor * vec4(vColor.rgb, 1.0);
#ifdef MULTIPLY_MAP
    s.multiply *= colourTexel(texture(uMultiplyMap, uv));
#endif
#ifdef METALNESS_MAP
    s.metal = texture(uMetalnessMap, uv).r;
#else
    s.metal = uMetalness;
#endif
#ifdef NORMAL_MAP
    vec4 normalSample = texture(uNormalMap, uv);
#endif
#if defined(ROUGHNESS_IN_NORMAL)
    float roughness = normalSample.a;
#elif defined(ROUGHNESS_MAP)
    float roughness = texture(uRoughnessMap, uv).r;
#else
    float roughness = uRoughness;
#endif
    s.roughness = clamp(roughness, 0.04, 1.0);
    vec3 n = normalize(vNormal);
    if (!gl_FrontFacing)
        n = -n;
#ifdef NORMAL_MAP
    vec3 tn = normalSample.xyz * 2.0 - 1.0;
    tn.y = -tn.y; // maps are drawn with +y up the image, texcoords run down it
    tn = normalize(mix(vec3(0.0, 0.0, 1.0), tn, uNormalIntensity));
    mat3 tbn = cotangentFrame(n, vWorldPosition, uv);
    vec3 mapped = tbn * tn;
    if (dot(mapped, mapped) > 1e-8)
        n = normalize(mapped);
#endif
    s.normal = n;
    return s;
}
