/*
 * Fits a shadow-casting light's view-projection to the scene's world bounds and keeps one depth
 * texture array, with one framebuffer, that the renderer draws into layer by layer. prepare
 * allocates or regrows the storage and resets the record of what each layer holds; beginLayer then
 * binds one layer for a depth-only pass.
 */
#include "render/shadow_maps.h"

#include <algorithm>
#include <cmath>

namespace arena::render {

namespace {

Vec3 anyPerpendicular(Vec3 d) {
    // Near a vertical direction the y axis would be almost parallel to d and give lookAtView no
    // usable up vector, so the x axis is used instead.
    return std::fabs(d.y) < 0.99f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
}

} // namespace

Mat4 shadowViewProjection(const LightItem& light, const BoundingBox& bounds) {
    Vec3 d = light.direction;
    Mat4 view = Mat4::lookAtView(light.position, light.position + d, anyPerpendicular(d));
    // Depth range along the light from the scene's bounds, so nothing in the scene is clipped.
    float lo = 1e30f, hi = -1e30f;
    for (int i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of i choose min or max on x, y and z, visiting all eight corners of the
        // box.
        Vec3 p{i & 1 ? bounds.max.x : bounds.min.x, i & 2 ? bounds.max.y : bounds.min.y,
               i & 4 ? bounds.max.z : bounds.min.z};
        float t = dot(p - light.position, d);
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    if (light.type == LightType::Directional) {
        float s = light.orthographicScale;
        // One unit of slack on each side keeps surfaces lying exactly on the bounds inside the
        // depth range.
        return Mat4::orthographic(-s, s, -s, s, lo - 1, hi + 1) * view;
    }
    // Example: farthest corner hi = 40 and end = 25 give range 25, then zNear = clamp(0.0125,
    // 0.02, 0.5) = 0.02.
    float range = light.end > 0 ? std::min(light.end, std::max(hi, 0.1f)) : std::max(hi, 1.0f);
    float zNear = std::clamp(range / 2000, 0.02f, 0.5f);
    float fov = degrees(std::min(light.halfOuter * 2 + 0.05f, radians(170)));
    return Mat4::perspective(fov, 1, zNear, std::max(range, zNear * 2)) * view;
}

ShadowMaps::~ShadowMaps() {
    if (texture_) {
        gl_->glDeleteTextures(1, &texture_);
        gl_->glDeleteFramebuffers(1, &framebuffer_);
    }
}

bool ShadowMaps::prepare(int layers, int size) {
    layers = std::clamp(layers, 1, kMaxLayers);
    // Early return keeps the existing layers valid.
    if (texture_ && layers <= layers_ && size == size_)
        return false;
    if (!texture_) {
        gl_->glGenTextures(1, &texture_);
        gl_->glGenFramebuffers(1, &framebuffer_);
    }
    // The layer count only grows: layers_ = 3 with prepare(2, new size) reallocates three layers.
    layers_ = std::max(layers, layers_);
    size_ = size;
    gl_->glBindTexture(GL_TEXTURE_2D_ARRAY, texture_);
    gl_->glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_DEPTH_COMPONENT24, size, size, layers_, 0,
                      GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
    gl_->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    gl_->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    gl_->glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    renderedMatrices.assign(size_t(layers_), Mat4{});
    renderedBatchVersion = ~std::uint64_t{0};
    return true;
}

void ShadowMaps::beginLayer(int layer) {
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl_->glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, texture_, 0, layer);
    // With only a depth attachment, colour drawing and reading are switched off.
    gl_->glDrawBuffer(GL_NONE);
    gl_->glReadBuffer(GL_NONE);
    gl_->glViewport(0, 0, size_, size_);
    gl_->glClear(GL_DEPTH_BUFFER_BIT);
}

} // namespace arena::render
