#pragma once

// The physically based renderer: draws a Scene as seen from a point-of-view node into an OpenGL
// framebuffer, lighting opaque surfaces once per pixel from a multisampled G-buffer and shading
// transparent ones forward. One Renderer belongs to one OpenGL context (3.3 core or newer) and
// must be used while that context is current; it keeps its GPU buffers between frames and
// uploads again only what changed.

#include <QSize>
#include <QtGui/qopengl.h>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace arena {

class Scene;
class Node;

// Milliseconds spent in each part of a frame.
struct PassTimes {
    double prepare = 0;     // CPU: walking the scene, batching, light clusters, uploads
    double shadows = 0;     // shadow maps drawn this frame
    double gbuffer = 0;     // opaque surfaces into the multisampled G-buffer
    double resolve = 0;     // the G-buffer's samples reduced to one per pixel
    double lighting = 0;    // the deferred pass
    double transparent = 0; // forward-shaded transparent surfaces
    double ssao = 0;
    double bloom = 0;
    double composite = 0; // exposure, bloom, vignetting and tone mapping into the target
    double readback = 0;  // off-screen only: the picture into a QImage
    double total() const {
        return prepare + shadows + gbuffer + resolve + lighting + transparent + ssao + bloom + composite +
               readback;
    }
};

struct RenderStats {
    int drawCalls = 0;         // every draw of the frame: shadows, scene and effects
    std::size_t triangles = 0; // triangles submitted by the scene and shadow passes
    int lights = 0;            // lights that reached the frame (ambient included)
    int shadowMaps = 0;        // shadow maps rendered this frame (cached ones not counted)
    int batchGroups = 0;       // merged static draws
    int separateDraws = 0;     // moving, new or transparent elements drawn one by one
    std::uint32_t maxLightsPerCluster = 0;
    bool buffersRebuilt = false;        // the static batches were rebuilt and uploaded this frame
    double bufferBuildMilliseconds = 0; // CPU merge plus upload of the last rebuild
    // Filled only while pass timing is on (Renderer::setTimesPasses): wall clock, and CPU time
    // of every thread of the process.
    PassTimes passWallMilliseconds, passCpuMilliseconds;
};

class Renderer {
public:
    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Draws one frame of `pixelSize` into `framebuffer` (0 for the default one) with the given
    // number of samples per pixel (1 disables multisampling). A null point of view or one
    // without a camera uses a default camera at its position. Throws std::runtime_error when
    // the context cannot run the renderer (shaders that fail to build).
    void render(const Scene& scene, const Node* pointOfView, QSize pixelSize, GLuint framebuffer,
                int samples = 4);

    const RenderStats& stats() const;
    // Largest shadow map edge used, whatever the lights ask for (software GL pays per texel).
    void setMaxShadowMapSize(int pixels);
    // Filters the shadow-casting lights' shadows once per four pixels, before the lighting
    // pass, instead of at every pixel. On by default on software GL only, where each shadow
    // tap costs its full price at every pixel.
    void setHalfResolutionShadows(bool on);
    // Times every pass of the following frames into the stats. It waits for the GPU between
    // passes, so a timed frame is somewhat slower than an untimed one.
    void setTimesPasses(bool on);
    bool timesPasses() const;
    // Frees the GPU objects; call with the context current before it goes away.
    void releaseResources();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace arena
