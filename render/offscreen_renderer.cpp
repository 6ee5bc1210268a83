/*
 * Makes an OpenGL 3.3 core context on an off-screen surface, checks what it actually got, and
 * records the GPU's name and the largest side that both a texture and a renderbuffer can take.
 * Each snapshot makes that context current, keeps one framebuffer object of the requested size,
 * has the Renderer draw into it and reads it back into a QImage, with the read-back timed into the
 * stats. The destructor frees the target and the renderer's GPU objects only if the context can
 * still be made current.
 */
#include "render/offscreen_renderer.h"

#include "render/pass_timer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <stdexcept>

namespace arena {

struct OffscreenRenderer::Impl {
    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> target;
    Renderer renderer;
    RenderStats stats; // the renderer's, with the read-back's time
    QString glRenderer;
    int maxSize = 0;
};

OffscreenRenderer::OffscreenRenderer()
    : impl_(std::make_unique<Impl>()) {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    impl_->surface.setFormat(format);
    impl_->surface.create();
    impl_->context.setFormat(format);
    if (!impl_->surface.isValid() || !impl_->context.create() || !impl_->context.makeCurrent(&impl_->surface))
        throw std::runtime_error("No OpenGL context for off-screen rendering (is there a display?)");
    QSurfaceFormat actual = impl_->context.format();
    // The request is only a wish, so the granted version is checked: 3.2 gives 32 and is rejected,
    // 4.1 gives 41 and passes.
    if (actual.majorVersion() * 10 + actual.minorVersion() < 33)
        throw std::runtime_error("Off-screen rendering needs OpenGL 3.3");
    QOpenGLFunctions* f = impl_->context.functions();
    impl_->glRenderer = QString::fromLatin1(reinterpret_cast<const char*>(f->glGetString(GL_RENDERER)));
    GLint texture = 0, renderbuffer = 0;
    f->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    f->glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    // The smaller limit applies because the picture lands in a texture while the renderer's own
    // targets are renderbuffers of the same size.
    impl_->maxSize = std::min(texture, renderbuffer);
}

OffscreenRenderer::~OffscreenRenderer() {
    if (impl_->context.makeCurrent(&impl_->surface)) {
        impl_->target.reset();
        impl_->renderer.releaseResources();
        impl_->context.doneCurrent();
    }
}

QImage OffscreenRenderer::snapshot(const Scene& scene, const Node* pointOfView, QSize size, int samples) {
    if (size.width() <= 0 || size.height() <= 0)
        throw std::runtime_error("An image needs a positive size");
    if (size.width() > impl_->maxSize || size.height() > impl_->maxSize)
        throw std::runtime_error("The image is larger than the GPU can render");
    if (!impl_->context.makeCurrent(&impl_->surface))
        throw std::runtime_error("The off-screen OpenGL context is lost");
    // The target is rebuilt only when the size changes; the old one is freed before the new one is
    // allocated.
    if (!impl_->target || impl_->target->size() != size) {
        impl_->target.reset();
        impl_->target = std::make_unique<QOpenGLFramebufferObject>(
            size, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D, GL_RGBA8);
    }
    impl_->renderer.render(scene, pointOfView, size, impl_->target->handle(), samples);
    // The renderer's figures are copied first, so the read-back time below is added to this copy
    // and not to the renderer's own stats.
    impl_->stats = impl_->renderer.stats();
    render::PassTimer timer;
    // The timer starts after rendering and drains the GPU first, so the read-back mark covers only
    // toImage; with pass timing off it records nothing.
    timer.start(impl_->renderer.timesPasses(), impl_->stats.passWallMilliseconds,
                impl_->stats.passCpuMilliseconds);
    // toImage(true) gives rows top-down, and RGB32 makes every pixel opaque.
    QImage image = impl_->target->toImage(true).convertToFormat(QImage::Format_RGB32);
    timer.mark(&PassTimes::readback);
    return image;
}

const RenderStats& OffscreenRenderer::stats() const {
    return impl_->stats;
}

Renderer& OffscreenRenderer::renderer() {
    return impl_->renderer;
}

QString OffscreenRenderer::glRenderer() const {
    return impl_->glRenderer;
}

} // namespace arena
