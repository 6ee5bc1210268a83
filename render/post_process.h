#pragma once

// The frame's off-screen targets (multisampled HDR colour and depth, their resolved copies and
// the small bloom and occlusion buffers) and the passes that turn them into the final picture:
// ambient occlusion, bloom, exposure, vignetting, filmic tone mapping and sRGB encoding.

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
};

class PostProcess {
public:
    explicit PostProcess(GL* gl);
    ~PostProcess();
    PostProcess(const PostProcess&) = delete;
    PostProcess& operator=(const PostProcess&) = delete;

    // Makes the scene targets match the frame and binds the one the scene is drawn into.
    void beginScene(int width, int height, int samples);
    // Resolves, runs the effects and writes the picture into the target framebuffer.
    // Returns the number of draw calls it made.
    int finish(const PostSettings& settings, GLuint targetFramebuffer);

private:
    void resize(int width, int height, int samples);
    void destroy();
    void fullscreen(GLuint framebuffer, int width, int height);

    GL* gl_;
    GlProgram ssao_, blur_, bloomExtract_, composite_;
    GLuint vao_ = 0;
    int width_ = 0, height_ = 0, samples_ = 0;
    GLuint msaaFbo_ = 0, msaaColor_ = 0, msaaDepth_ = 0;
    GLuint resolveFbo_ = 0, resolveColor_ = 0, resolveDepth_ = 0;
    GLuint aoFbo_[2] = {}, aoTex_[2] = {};
    GLuint bloomFbo_[2] = {}, bloomTex_[2] = {};
};

} // namespace arena::render
