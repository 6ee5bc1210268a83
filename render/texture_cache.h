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
    GLuint sampler(const MaterialProperty& property);
    // Caps the anisotropy every sampler gets (a software rasterizer pays for each extra tap).
    void limitAnisotropy(float limit);
    // Drops the textures whose images nobody holds any more.
    void collect();
    int uploads() const { return uploads_; }

private:
    struct Entry {
        std::weak_ptr<const QImage> image;
        GLuint texture = 0;
    };
    GL* gl_;
    std::map<std::pair<const QImage*, bool>, Entry> textures_;
    std::map<std::tuple<int, int, int, int, int, int>, GLuint> samplers_;
    float maxAnisotropy_ = 1;
    int maxSize_ = 4096;
    int uploads_ = 0;
};

} // namespace arena::render
