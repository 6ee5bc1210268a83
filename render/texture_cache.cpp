/*
 * Turns shared QImages into GL textures and material properties into GL sampler objects, caching
 * both. texture and normalWithRoughness convert an image to RGBA8 within the driver's size limit
 * and upload it through upload on a spare unit. They remember it by image address plus a weak
 * pointer, so a reused address is detected and replaced, and collect later deletes textures whose
 * images have expired. sampler keys its objects on wrap, filter, mip and clamped anisotropy, and
 * limitAnisotropy drops them all so they are rebuilt under the new cap.
 */
#include "render/texture_cache.h"

#include <QOpenGLContext>
#include <algorithm>
#include <cmath>

namespace arena::render {

namespace {

constexpr GLenum kTextureMaxAnisotropy = 0x84FE;
constexpr GLenum kMaxTextureMaxAnisotropy = 0x84FF;
constexpr GLenum kUploadUnit = 15;

// Clamp and any value outside the switch fall through to GL_CLAMP_TO_EDGE.
GLint wrap(WrapMode mode) {
    switch (mode) {
    case WrapMode::Repeat:
        return GL_REPEAT;
    case WrapMode::Mirror:
        return GL_MIRRORED_REPEAT;
    case WrapMode::ClampToBorder:
        return GL_CLAMP_TO_BORDER;
    case WrapMode::Clamp:
        break;
    }
    return GL_CLAMP_TO_EDGE;
}

// Mip None gives a plain filter that samples no mip levels; otherwise the pair is combined, so min
// Linear with mip Nearest gives GL_LINEAR_MIPMAP_NEAREST, and mip Linear (or any other value)
// gives the trilinear forms.
GLint minFilter(FilterMode min, FilterMode mip) {
    bool nearest = min == FilterMode::Nearest;
    switch (mip) {
    case FilterMode::None:
        return nearest ? GL_NEAREST : GL_LINEAR;
    case FilterMode::Nearest:
        return nearest ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST;
    case FilterMode::Linear:
        break;
    }
    return nearest ? GL_NEAREST_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_LINEAR;
}

} // namespace

// maxAnisotropy_ stays 1 unless a current context reports either anisotropic extension, and the
// queried maximum is raised to at least 1, so the clamps in sampler and limitAnisotropy always
// have a valid range; maxSize_ is then replaced by the driver's limit.
TextureCache::TextureCache(GL* gl)
    : gl_(gl) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (context && (context->hasExtension("GL_EXT_texture_filter_anisotropic") ||
                    context->hasExtension("GL_ARB_texture_filter_anisotropic"))) {
        gl_->glGetFloatv(kMaxTextureMaxAnisotropy, &maxAnisotropy_);
        maxAnisotropy_ = std::max(1.0f, maxAnisotropy_);
    }
    gl_->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize_);
}

// Deletes every texture and sampler the cache still holds, so gl_ must still reach a usable
// context at destruction.
TextureCache::~TextureCache() {
    for (auto& [key, entry] : textures_)
        gl_->glDeleteTextures(1, &entry.texture);
    for (auto& [key, entry] : packed_)
        gl_->glDeleteTextures(1, &entry.texture);
    for (auto& [key, sampler] : samplers_)
        gl_->glDeleteSamplers(1, &sampler);
}

// Scales down only when a side exceeds maxSize_, keeping the aspect ratio: with a limit of 4096,
// an 8192x2048 image becomes 4096x1024.
QImage TextureCache::rgbaWithinLimit(const QImage& image) const {
    QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.width() > maxSize_ || rgba.height() > maxSize_)
        rgba = rgba.scaled(std::min(rgba.width(), maxSize_), std::min(rgba.height(), maxSize_),
                           Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return rgba;
}

GLuint TextureCache::upload(const QImage& rgba, bool srgb) {
    // Upload on a spare unit so the textures already bound for the draw stay where they are.
    GLint activeUnit = 0;
    gl_->glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    gl_->glActiveTexture(GL_TEXTURE0 + kUploadUnit);
    GLuint id = 0;
    gl_->glGenTextures(1, &id);
    gl_->glBindTexture(GL_TEXTURE_2D, id);
    // The row length is given in pixels, the scanline stride divided by the 4 bytes of an RGBA8
    // pixel, so padded rows are read correctly.
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, int(rgba.bytesPerLine() / 4));
    // Row 0 of the image is texture coordinate t = 0: texcoords run down the picture.
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, srgb && !srgbInShaders_ ? GL_SRGB8_ALPHA8 : GL_RGBA8, rgba.width(),
                      rgba.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.constBits());
    // Reset so later uploads do not inherit this image's row length.
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Every texture gets a full mip chain, so whatever mip filter a sampler asks for has levels to
    // read; a bound sampler object overrides the texture's own min filter set here.
    gl_->glGenerateMipmap(GL_TEXTURE_2D);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl_->glBindTexture(GL_TEXTURE_2D, 0);
    // Restores the unit that was active, so the caller's binding state is as it was.
    gl_->glActiveTexture(GLenum(activeUnit));
    ++uploads_;
    return id;
}

// Keyed by address and sRGB flag, so one image may hold two textures. A found entry counts only
// while its weak pointer still locks to this same image; otherwise the address belongs to a freed
// image, and its stale texture is replaced.
GLuint TextureCache::texture(const ImagePtr& image, bool srgb) {
    if (!image || image->isNull())
        return 0;
    auto key = std::make_pair(image.get(), srgb);
    auto it = textures_.find(key);
    if (it != textures_.end()) {
        if (it->second.image.lock() == image)
            return it->second.texture;
        gl_->glDeleteTextures(1, &it->second.texture); // an old image's address, reused
        textures_.erase(it);
    }
    GLuint id = upload(rgbaWithinLimit(*image), srgb);
    textures_[key] = Entry{image, id};
    return id;
}

// A pair of different sizes is cached with texture 0, so it is not retried on every call. Packing
// copies the red byte of each roughness pixel into the alpha byte of the normal pixel: at x = 2,
// byte 8 of the roughness row goes to byte 11 of the normal row. The result is uploaded as linear.
GLuint TextureCache::normalWithRoughness(const ImagePtr& normal, const ImagePtr& roughness) {
    if (!normal || normal->isNull() || !roughness || roughness->isNull())
        return 0;
    auto key = std::make_pair(normal.get(), roughness.get());
    auto it = packed_.find(key);
    if (it != packed_.end()) {
        if (it->second.normal.lock() == normal && it->second.roughness.lock() == roughness)
            return it->second.texture;
        gl_->glDeleteTextures(1, &it->second.texture); // old images' addresses, reused
        packed_.erase(it);
    }
    GLuint id = 0;
    if (normal->size() == roughness->size()) {
        QImage rgba = normal->convertToFormat(QImage::Format_RGBA8888);
        QImage red = roughness->convertToFormat(QImage::Format_RGBA8888);
        for (int y = 0; y < rgba.height(); ++y) {
            uchar* to = rgba.scanLine(y);
            const uchar* from = red.constScanLine(y);
            for (int x = 0; x < rgba.width(); ++x)
                to[x * 4 + 3] = from[x * 4];
        }
        id = upload(rgbaWithinLimit(rgba), false);
    }
    packed_[key] = PairEntry{normal, roughness, id};
    return id;
}

// The anisotropy is clamped into 1..maxAnisotropy_ and truncated: 16 under a cap of 8 gives 8, and
// 2.5 gives 2. The key holds the resolved mip filter and anisotropy, so properties that resolve
// alike share one sampler.
GLuint TextureCache::sampler(const MaterialProperty& p, bool data) {
    int aniso = int(std::clamp(p.maxAnisotropy, 1.0f, maxAnisotropy_));
    FilterMode mip =
        data && nearestMipsForData_ && p.mipFilter == FilterMode::Linear ? FilterMode::Nearest : p.mipFilter;
    auto key = std::make_tuple(int(p.wrapS), int(p.wrapT), int(p.minificationFilter),
                               int(p.magnificationFilter), int(mip), aniso);
    auto it = samplers_.find(key);
    if (it != samplers_.end())
        return it->second;
    GLuint id = 0;
    gl_->glGenSamplers(1, &id);
    gl_->glSamplerParameteri(id, GL_TEXTURE_WRAP_S, wrap(p.wrapS));
    gl_->glSamplerParameteri(id, GL_TEXTURE_WRAP_T, wrap(p.wrapT));
    gl_->glSamplerParameteri(id, GL_TEXTURE_MIN_FILTER, minFilter(p.minificationFilter, mip));
    gl_->glSamplerParameteri(id, GL_TEXTURE_MAG_FILTER,
                             p.magnificationFilter == FilterMode::Nearest ? GL_NEAREST : GL_LINEAR);
    // Set only when the extension was found, since maxAnisotropy_ stays 1 otherwise.
    if (maxAnisotropy_ > 1)
        gl_->glSamplerParameterf(id, kTextureMaxAnisotropy, float(aniso));
    samplers_[key] = id;
    return id;
}

// Can only lower the cap: asking for 32 under a cap of 4 keeps 4. Every cached sampler is deleted
// so the next sampler call rebuilds it under the new cap.
void TextureCache::limitAnisotropy(float limit) {
    maxAnisotropy_ = std::clamp(limit, 1.0f, maxAnisotropy_);
    for (auto& [key, sampler] : samplers_)
        gl_->glDeleteSamplers(1, &sampler);
    samplers_.clear();
}

// A packed pair goes when either image expires, including pairs cached with texture 0, whose
// delete GL ignores.
void TextureCache::collect() {
    for (auto it = textures_.begin(); it != textures_.end();) {
        if (it->second.image.expired()) {
            gl_->glDeleteTextures(1, &it->second.texture);
            it = textures_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = packed_.begin(); it != packed_.end();) {
        if (it->second.normal.expired() || it->second.roughness.expired()) {
            gl_->glDeleteTextures(1, &it->second.texture);
            it = packed_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace arena::render
