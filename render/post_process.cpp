/*
 * Owns a frame's GL targets and the full-screen passes that read them. resize builds every
 * framebuffer and texture at once for a size and sample count, and destroy frees them all. A frame
 * goes beginScene, resolveScene, optionally beginShadowMask and then bindLitImage, then
 * ambientOcclusion and bloom, and finally composite. Each effect draws one triangle with the
 * shared vertex array into a small target; the blurs ping-pong between the two textures of a pair
 * and end in slot 0, which composite reads.
 */
#include "render/post_process.h"

#include <algorithm>
#include <stdexcept>

namespace arena::render {

namespace {

// The texture gets storage but no data, linear filtering and clamped edges. It stays bound to
// GL_TEXTURE_2D on the active unit, which resize relies on when it changes the depth texture's
// filters right after making it.
GLuint makeTexture(GL* gl, GLint internalFormat, GLenum format, GLenum type, int w, int h) {
    GLuint t = 0;
    gl->glGenTextures(1, &t);
    gl->glBindTexture(GL_TEXTURE_2D, t);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, w, h, 0, format, type, nullptr);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

// Listed in attachment order, so glDrawBuffers with a count of n routes fragment outputs 0 to n-1
// to attachments 0 to n-1, and resolveScene can pick one attachment by index.
const GLenum kDrawBuffers[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};

// Extra colour textures in `more` go to attachments 1 onwards, so at most two fit kDrawBuffers.
// The new framebuffer is left bound, and an incomplete one throws.
GLuint makeFramebuffer(GL* gl, GLuint color, GLuint depth, const GLuint* more = nullptr, int moreCount = 0) {
    GLuint f = 0;
    gl->glGenFramebuffers(1, &f);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, f);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    for (int i = 0; i < moreCount; ++i)
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT1 + i), GL_TEXTURE_2D, more[i],
                                   0);
    gl->glDrawBuffers(1 + moreCount, kDrawBuffers);
    if (depth)
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
    if (gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw std::runtime_error("The renderer's framebuffer is incomplete");
    return f;
}

} // namespace

// All four programs share fullscreen.vert. The vertex array gets no buffers, but a core profile
// needs one bound for any draw.
PostProcess::PostProcess(GL* gl)
    : gl_(gl) {
    ssao_.build(gl, "fullscreen.vert", "ssao.frag");
    blur_.build(gl, "fullscreen.vert", "blur.frag");
    bloomExtract_.build(gl, "fullscreen.vert", "bloom_extract.frag");
    composite_.build(gl, "fullscreen.vert", "composite.frag");
    gl_->glGenVertexArrays(1, &vao_);
}

PostProcess::~PostProcess() {
    destroy();
    gl_->glDeleteVertexArrays(1, &vao_);
}

// Works before anything was built too, because GL ignores zero names. Zeroing the sizes makes the
// next resize rebuild everything.
void PostProcess::destroy() {
    gl_->glDeleteFramebuffers(1, &sceneFbo_);
    gl_->glDeleteRenderbuffers(3, sceneColor_);
    gl_->glDeleteRenderbuffers(1, &sceneDepth_);
    gl_->glDeleteFramebuffers(1, &gResolveFbo_);
    gl_->glDeleteTextures(3, resolved_);
    gl_->glDeleteFramebuffers(1, &resolveFbo_);
    gl_->glDeleteTextures(1, &resolveColor_);
    gl_->glDeleteTextures(1, &resolveDepth_);
    gl_->glDeleteFramebuffers(1, &shadowMaskFbo_);
    gl_->glDeleteTextures(1, &shadowMaskTex_);
    shadowMaskFbo_ = shadowMaskTex_ = 0;
    gl_->glDeleteFramebuffers(2, aoFbo_);
    gl_->glDeleteTextures(2, aoTex_);
    gl_->glDeleteFramebuffers(2, bloomFbo_);
    gl_->glDeleteTextures(2, bloomTex_);
    sceneFbo_ = sceneDepth_ = gResolveFbo_ = resolveFbo_ = resolveColor_ = resolveDepth_ = 0;
    for (int i = 0; i < 3; ++i)
        sceneColor_[i] = resolved_[i] = 0;
    aoFbo_[0] = aoFbo_[1] = aoTex_[0] = aoTex_[1] = 0;
    bloomFbo_[0] = bloomFbo_[1] = bloomTex_[0] = bloomTex_[1] = 0;
    width_ = height_ = samples_ = 0;
}

// With an unchanged size and sample count nothing is touched, so calling this every frame costs
// nothing.
void PostProcess::resize(int w, int h, int samples) {
    if (w == width_ && h == height_ && samples == samples_)
        return;
    destroy();
    width_ = w;
    height_ = h;
    samples_ = samples;
    // The G-buffer is always renderbuffers, multisampled or not, so one resolve path serves both.
    // Its targets are 8 bits a channel, encoded by gbuffer.frag: software GL writes, resolves
    // and reads those several times faster than half floats or 10-bit channels.
    gl_->glGenRenderbuffers(3, sceneColor_);
    gl_->glGenRenderbuffers(1, &sceneDepth_);
    gl_->glGenFramebuffers(1, &sceneFbo_);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, sceneFbo_);
    for (int i = 0; i < 3; ++i) {
        gl_->glBindRenderbuffer(GL_RENDERBUFFER, sceneColor_[i]);
        // A sample count of 0 gives ordinary single-sample storage through the same call.
        gl_->glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, w, h);
        gl_->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), GL_RENDERBUFFER,
                                       sceneColor_[i]);
    }
    gl_->glBindRenderbuffer(GL_RENDERBUFFER, sceneDepth_);
    gl_->glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, w, h);
    gl_->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, sceneDepth_);
    gl_->glDrawBuffers(3, kDrawBuffers);
    if (gl_->glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw std::runtime_error("The renderer's scene framebuffer is incomplete");
    // resolveColor_ is the half-float lit HDR image. resolveDepth_ is shared by resolveFbo_ and
    // gResolveFbo_, so the depth blit into the one is the depth tested by the other.
    resolveColor_ = makeTexture(gl_, GL_RGBA16F, GL_RGBA, GL_FLOAT, w, h);
    resolveDepth_ = makeTexture(gl_, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, w, h);
    // These calls act on resolveDepth_, still bound from makeTexture, so each depth lookup returns
    // one texel rather than a blend across a silhouette.
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    resolveFbo_ = makeFramebuffer(gl_, resolveColor_, resolveDepth_);
    for (int i = 0; i < 3; ++i)
        resolved_[i] = makeTexture(gl_, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, w, h);
    // The three single-sample G-buffer textures sit at attachments 0 to 2 in the same order as the
    // multisampled renderbuffers.
    gResolveFbo_ = makeFramebuffer(gl_, resolved_[0], resolveDepth_, resolved_ + 1, 2);
    // Rounded down but never below 1: a 5-pixel width gives 2 half-size and 1 quarter-size texels,
    // and a 1-pixel width gives 1 of each.
    int hw = std::max(1, w / 2), hh = std::max(1, h / 2);
    int qw = std::max(1, w / 4), qh = std::max(1, h / 4);
    // Rounded up, so that every pixel lies within a texel of its own.
    shadowMaskTex_ = makeTexture(gl_, GL_RGBA16F, GL_RGBA, GL_FLOAT, (w + 1) / 2, (h + 1) / 2);
    shadowMaskFbo_ = makeFramebuffer(gl_, shadowMaskTex_, 0);
    // Two of each so a separable blur can read one texture while it writes the other.
    for (int i = 0; i < 2; ++i) {
        aoTex_[i] = makeTexture(gl_, GL_R8, GL_RED, GL_UNSIGNED_BYTE, hw, hh);
        aoFbo_[i] = makeFramebuffer(gl_, aoTex_[i], 0);
        bloomTex_[i] = makeTexture(gl_, GL_RGBA16F, GL_RGBA, GL_FLOAT, qw, qh);
        bloomFbo_[i] = makeFramebuffer(gl_, bloomTex_[i], 0);
    }
}

// The size is clamped to at least 1, and a sample count of 1 is stored as 0, so 0 and 1 share one
// single-sample set of targets instead of forcing a rebuild.
void PostProcess::beginScene(int w, int h, int samples) {
    resize(std::max(1, w), std::max(1, h), samples > 1 ? samples : 0);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, sceneFbo_);
    gl_->glViewport(0, 0, width_, height_);
}

void PostProcess::resolveScene() {
    // A blit reads one read buffer and writes every enabled draw buffer, so each attachment is
    // copied on its own with matching read and draw buffers. Copying from the multisampled
    // renderbuffers averages the samples down.
    gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, sceneFbo_);
    gl_->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gResolveFbo_);
    for (int i = 0; i < 3; ++i) {
        gl_->glReadBuffer(kDrawBuffers[i]);
        gl_->glDrawBuffer(kDrawBuffers[i]);
        gl_->glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    // Depth is blitted once for the whole framebuffer, and GL accepts only GL_NEAREST for depth.
    gl_->glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    // Read and draw buffers belong to each framebuffer, so sceneFbo_ goes back to reading
    // attachment 0 and gResolveFbo_ back to all three draw buffers, ready for the next frame.
    gl_->glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl_->glDrawBuffers(3, kDrawBuffers);
    bindLitImage();
}

void PostProcess::beginShadowMask() {
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, shadowMaskFbo_);
    // Matches the rounded-up size of the mask texture.
    gl_->glViewport(0, 0, (width_ + 1) / 2, (height_ + 1) / 2);
}

void PostProcess::bindLitImage() {
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo_);
    gl_->glViewport(0, 0, width_, height_);
}

// Binds and unbinds the vertex array itself, unlike fullscreen, which relies on beginEffect having
// bound it.
void PostProcess::drawFullscreen() {
    gl_->glBindVertexArray(vao_);
    gl_->glDrawArrays(GL_TRIANGLES, 0, 3);
    gl_->glBindVertexArray(0);
}

// Leaves the vertex array bound, so several passes can follow one beginEffect.
void PostProcess::fullscreen(GLuint framebuffer, int w, int h) {
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl_->glViewport(0, 0, w, h);
    gl_->glDrawArrays(GL_TRIANGLES, 0, 3);
}

// Unbinding the samplers on units 0 to 2 lets each texture's own parameters apply again after
// material draws that bind sampler objects there. Unit 0 is left active for the passes that bind
// one texture.
void PostProcess::beginEffect() {
    gl_->glDisable(GL_DEPTH_TEST);
    gl_->glDisable(GL_BLEND);
    gl_->glDisable(GL_CULL_FACE);
    gl_->glDepthMask(GL_FALSE);
    gl_->glBindVertexArray(vao_);
    gl_->glActiveTexture(GL_TEXTURE0);
    for (GLuint unit = 0; unit < 3; ++unit)
        gl_->glBindSampler(unit, 0);
}

// Reads the full-resolution depth and writes occlusion at half size into aoTex_[0], then blurs it
// horizontally into aoTex_[1] and vertically back into aoTex_[0]: three draws.
int PostProcess::ambientOcclusion(const PostSettings& s) {
    beginEffect();
    int hw = std::max(1, width_ / 2), hh = std::max(1, height_ / 2);
    ssao_.use();
    gl_->glBindTexture(GL_TEXTURE_2D, resolveDepth_);
    ssao_.set("uDepth", 0);
    ssao_.set("uProjection", s.projection);
    ssao_.set("uInverseProjection", s.projection.inverse());
    ssao_.set("uDepthTexel", Vec2{1.0f / float(width_), 1.0f / float(height_)});
    ssao_.set("uRadius", s.aoRadius);
    ssao_.set("uBias", s.aoBias);
    ssao_.set("uIntensity", s.aoIntensity);
    fullscreen(aoFbo_[0], hw, hh);
    blur_.use();
    blur_.set("uSource", 0);
    gl_->glBindTexture(GL_TEXTURE_2D, aoTex_[0]);
    // One texel of the half-size target: a half width of 400 gives a step of 0.0025.
    blur_.set("uStep", Vec2{1.0f / float(hw), 0});
    fullscreen(aoFbo_[1], hw, hh);
    gl_->glBindTexture(GL_TEXTURE_2D, aoTex_[1]);
    blur_.set("uStep", Vec2{0, 1.0f / float(hh)});
    fullscreen(aoFbo_[0], hw, hh);
    return 3;
}

// Extracts the bright part of the HDR image at quarter size into bloomTex_[0], then runs two
// rounds of horizontal and vertical blur that end back in bloomTex_[0]: 1 + 4 = 5 draws.
int PostProcess::bloom(const PostSettings& s) {
    beginEffect();
    int qw = std::max(1, width_ / 4), qh = std::max(1, height_ / 4);
    bloomExtract_.use();
    gl_->glBindTexture(GL_TEXTURE_2D, resolveColor_);
    bloomExtract_.set("uHdr", 0);
    bloomExtract_.set("uSourceTexel", Vec2{1.0f / float(width_), 1.0f / float(height_)});
    bloomExtract_.set("uExposure", s.exposure);
    bloomExtract_.set("uThreshold", s.bloomThreshold);
    fullscreen(bloomFbo_[0], qw, qh);
    blur_.use();
    blur_.set("uSource", 0);
    for (int pass = 0; pass < 2; ++pass) {
        gl_->glBindTexture(GL_TEXTURE_2D, bloomTex_[0]);
        // The second round steps two texels, which widens the glow without more taps: a quarter
        // width of 200 gives 0.005, then 0.01.
        blur_.set("uStep", Vec2{float(pass + 1) / float(qw), 0});
        fullscreen(bloomFbo_[1], qw, qh);
        gl_->glBindTexture(GL_TEXTURE_2D, bloomTex_[1]);
        blur_.set("uStep", Vec2{0, float(pass + 1) / float(qh)});
        fullscreen(bloomFbo_[0], qw, qh);
    }
    return 5;
}

// Binds the lit image, bloom and occlusion on units 0, 1 and 2. uHasBloom and uHasAo repeat the
// settings' own tests, so the shader knows when to leave a buffer out.
int PostProcess::composite(const PostSettings& s, GLuint target) {
    beginEffect();
    composite_.use();
    gl_->glActiveTexture(GL_TEXTURE0);
    gl_->glBindTexture(GL_TEXTURE_2D, resolveColor_);
    gl_->glActiveTexture(GL_TEXTURE1);
    gl_->glBindTexture(GL_TEXTURE_2D, bloomTex_[0]);
    gl_->glActiveTexture(GL_TEXTURE2);
    gl_->glBindTexture(GL_TEXTURE_2D, aoTex_[0]);
    gl_->glActiveTexture(GL_TEXTURE0);
    composite_.set("uHdr", 0);
    composite_.set("uBloom", 1);
    composite_.set("uAo", 2);
    composite_.set("uHasBloom", s.wantsBloom() ? 1 : 0);
    composite_.set("uHasAo", s.wantsOcclusion() ? 1 : 0);
    composite_.set("uToneMap", s.toneMap ? 1 : 0);
    composite_.set("uExposure", s.exposure);
    composite_.set("uBloomIntensity", s.bloomIntensity);
    composite_.set("uVignetteIntensity", s.vignetteIntensity);
    composite_.set("uVignettePower", s.vignettePower);
    composite_.set("uBackground", s.background);
    // Drawn at full size into whatever framebuffer the caller names.
    fullscreen(target, width_, height_);
    gl_->glBindVertexArray(0);
    return 1;
}

} // namespace arena::render
