#pragma once

// Renders a scene into a QImage of any pixel size without a window: its own OpenGL context on
// an off-screen surface, sharing the Renderer with the views. Needs a QGuiApplication and a
// platform with OpenGL (xcb under Xvfb on a headless machine; Qt's "offscreen" platform has
// none).

#include "render/renderer.h"

#include <QImage>
#include <QSize>
#include <memory>

namespace arena {

class OffscreenRenderer {
public:
    // Throws std::runtime_error when no OpenGL 3.3 context can be made.
    OffscreenRenderer();
    ~OffscreenRenderer();
    OffscreenRenderer(const OffscreenRenderer&) = delete;
    OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;

    // One picture of the scene through the point of view, `samples` per pixel (4 by default).
    // Throws std::runtime_error for an empty size or one larger than the GPU can hold.
    QImage snapshot(const Scene& scene, const Node* pointOfView, QSize size, int samples = 4);

    const RenderStats& stats() const;
    Renderer& renderer();
    // The GL_RENDERER text of the context, for logs and benchmarks.
    QString glRenderer() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace arena
