#pragma once

// GL textures for the scene's shared images, keyed on image identity, and sampler objects for
// the wrap, filter and anisotropy settings of material properties.

#include "render/gl_program.h"
#include "scenegraph/material.h"

#include <map>
#include <memory>
#include <tuple>

namespace arena::render {

class TextureCache {
public:
    explicit TextureCache(GL* gl);
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // The texture of an image (uploaded with mipmaps on first use), or 0 for a null or empty
    // image. Colour images are sampled as sRGB, data images (roughness, normals) as linear.
    GLuint texture(const ImagePtr& image, bool srgb);
    // A normal map with a roughness map's red channel in its alpha, so a surface reads both in
    // one lookup; 0 when either is missing or their sizes differ.
    GLuint normalWithRoughness(const ImagePtr& normal, const ImagePtr& roughness);
    // The sampler of a property; `data` for maps that hold numbers (normals, roughness).
    GLuint sampler(const MaterialProperty& property, bool data = false);
    // Caps the anisotropy every sampler gets (a software rasterizer pays for each extra tap).
    void limitAnisotropy(float limit);
    // Samples data maps from the nearest mip level only, half the texels of a trilinear lookup
    // (for software rasterizers; a step between levels shows far less in normals and
    // roughness than in colour).
    void setNearestMipsForData(bool on) { nearestMipsForData_ = on; }
    // Stores colour images as plain 8-bit values, to be decoded from sRGB by the shaders
    // (SRGB_IN_SHADER in colour.glsl) after filtering: a software rasterizer filters them on a
    // fast fixed-point path, and sRGB textures on a slow floating-point one. Set before the
    // first upload.
    void setDecodesSrgbInShaders(bool on) { srgbInShaders_ = on; }
    bool decodesSrgbInShaders() const { return srgbInShaders_; }
    // Drops the textures whose images nobody holds any more.
    void collect();
    int uploads() const { return uploads_; }

private:
    struct Entry {
        std::weak_ptr<const QImage> image;
        GLuint texture = 0;
    };
    struct PairEntry {
        std::weak_ptr<const QImage> normal, roughness;
        GLuint texture = 0; // 0: the two cannot be packed
    };
    QImage rgbaWithinLimit(const QImage& image) const;
    GLuint upload(const QImage& rgba, bool srgb);
    GL* gl_;
    std::map<std::pair<const QImage*, bool>, Entry> textures_;
    std::map<std::pair<const QImage*, const QImage*>, PairEntry> packed_;
    std::map<std::tuple<int, int, int, int, int, int>, GLuint> samplers_;
    float maxAnisotropy_ = 1;
    bool nearestMipsForData_ = false;
    bool srgbInShaders_ = false;
    int maxSize_ = 4096;
    int uploads_ = 0;
};

} // namespace arena::render
