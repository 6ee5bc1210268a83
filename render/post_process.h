#pragma once

// The frame's off-screen targets (the multisampled G-buffer and depth, their resolved copies,
// the lit HDR image and the small bloom and occlusion buffers) and the passes that turn them
// into the final picture: ambient occlusion, bloom, exposure, vignetting, filmic tone mapping
// and sRGB encoding.

#include "render/gl_program.h"

namespace arena::render {

struct PostSettings {
    bool toneMap = true;
    float exposure = 1; // linear factor
    float bloomIntensity = 0, bloomThreshold = 1;
    float aoIntensity = 0, aoRadius = 0.5f, aoBias = 0.03f;
    float vignetteIntensity = 0, vignettePower = 1;
    Vec3 background; // linear
    Mat4 projection; // for the occlusion pass
    bool wantsOcclusion() const { return aoIntensity > 0 && aoRadius > 0; }
    bool wantsBloom() const { return toneMap && bloomIntensity > 0; }
};

class PostProcess {
public:
    explicit PostProcess(GL* gl);
    ~PostProcess();
    PostProcess(const PostProcess&) = delete;
    PostProcess& operator=(const PostProcess&) = delete;

    // Makes the targets match the frame and binds the G-buffer the opaque scene is drawn into.
    void beginScene(int width, int height, int samples);
    // Resolves the G-buffer and depth and binds the lit HDR image (with the resolved depth) for
    // the lighting pass and the transparent surfaces.
    void resolveScene();
    GLuint albedoTexture() const { return resolved_[0]; }
    GLuint normalTexture() const { return resolved_[1]; }
    GLuint emissionTexture() const { return resolved_[2]; }
    GLuint depthTexture() const { return resolveDepth_; }
    // Binds the half-resolution target of the casters' filtered shadows (up to three, one
    // channel each, and the view depth they were taken at in alpha), drawn between
    // resolveScene and bindLitImage.
    void beginShadowMask();
    GLuint shadowMaskTexture() const { return shadowMaskTex_; }
    // Binds the lit HDR image again, with the resolved depth.
    void bindLitImage();
    // One triangle over the bound target, for a full-screen pass with the current program.
    void drawFullscreen();
    // The effects on the lit image, each returning its draw calls: the occlusion and bloom
    // buffers for the settings that want them, then the picture into the target framebuffer
    // from the lit image and those buffers.
    int ambientOcclusion(const PostSettings& settings);
    int bloom(const PostSettings& settings);
    int composite(const PostSettings& settings, GLuint targetFramebuffer);

private:
    void resize(int width, int height, int samples);
    // The state every effect draws with: no depth, blending or culling, the empty vertex array.
    void beginEffect();
    void destroy();
    void fullscreen(GLuint framebuffer, int width, int height);

    GL* gl_;
    GlProgram ssao_, blur_, bloomExtract_, composite_;
    GLuint vao_ = 0;
    int width_ = 0, height_ = 0, samples_ = 0;
    GLuint sceneFbo_ = 0, sceneColor_[3] = {}, sceneDepth_ = 0;
    GLuint gResolveFbo_ = 0, resolved_[3] = {};
    GLuint resolveFbo_ = 0, resolveColor_ = 0, resolveDepth_ = 0;
    GLuint shadowMaskFbo_ = 0, shadowMaskTex_ = 0;
    GLuint aoFbo_[2] = {}, aoTex_[2] = {};
    GLuint bloomFbo_[2] = {}, bloomTex_[2] = {};
};

} // namespace arena::render
