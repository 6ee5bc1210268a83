#ifndef COLOUR_GLSL
#define COLOUR_GLSL

// A colour map's texel in linear light. Built with SRGB_IN_SHADER, colour maps are stored as
// plain 8-bit values and decoded here after filtering (TextureCache::setDecodesSrgbInShaders):
// the sRGB curve fitted within a fifth of an 8-bit step, without pow.
vec4 colourTexel(vec4 texel) {
#ifdef SRGB_IN_SHADER
    vec3 c = texel.rgb;
    vec3 x = (c + 0.055) / 1.055;
    vec3 s = sqrt(x);
    vec3 curve = x * x * (0.0763734 + s * (1.0670638 - 0.1450010 * s));
    return vec4(mix(curve, c / 12.92, lessThanEqual(c, vec3(0.04045))), texel.a);
#else
    return texel;
#endif
}

#endif
