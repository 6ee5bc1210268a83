#pragma once

// An interactive view of a scene through a point-of-view node. With camera control on, the
// mouse moves the point of view: left drag orbits about the target, right drag or Shift-drag
// pans, the wheel zooms. Actions on the scene's nodes advance on the view's clock each frame.

#include "render/renderer.h"
#include "scenegraph/scene.h"

#include <QElapsedTimer>
#include <QOpenGLWidget>
#include <QTimer>
#include <functional>
#include <memory>

class QLabel;

namespace arena {

class SceneView : public QOpenGLWidget {
    Q_OBJECT

public:
    explicit SceneView(QWidget* parent = nullptr);
    ~SceneView() override;

    void setScene(ScenePtr scene);
    const ScenePtr& scene() const { return scene_; }
    void setPointOfView(NodePtr node);
    const NodePtr& pointOfView() const { return pointOfView_; }

    void setAllowsCameraControl(bool allows) { allowsCameraControl_ = allows; }
    bool allowsCameraControl() const { return allowsCameraControl_; }
    // The world point the controller orbits about and zooms towards.
    void setCameraTarget(Vec3 target) { target_ = target; }
    Vec3 cameraTarget() const { return target_; }

    // Redraws at the preferred rate while on; otherwise only when the scene or the point of
    // view changes (checked a few times a second) or update() is called.
    void setRendersContinuously(bool on);
    bool rendersContinuously() const { return continuous_; }
    void setPreferredFramesPerSecond(int fps);
    // Samples per pixel of the scene (4 by default, 1 for none).
    void setSamples(int samples);

    // Seconds of the view's monotonic clock, as handed to the actions.
    double time() const;
    // Replaces that clock, so that a caller driving its own frame step (and its tests) shares one
    // time line with the actions; an empty function restores the monotonic clock.
    void setClock(std::function<double()> clock) { timeSource_ = std::move(clock); }
    const RenderStats& stats() const { return renderer_.stats(); }
    // Why the renderer cannot draw (no OpenGL 3.3 core context, a shader that would not build),
    // empty when it draws. While it cannot, the view shows "3D preview unavailable: <reason>".
    const QString& renderError() const { return error_; }

signals:
    // Once per frame before drawing, after the actions have advanced.
    void frameAboutToRender(double time);
    // The renderer failed for a new reason (sent once per reason, not every frame).
    void renderFailed(const QString& reason);

protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showFailure(const QString& reason);
    void clearFailure();
    void orbit(float dx, float dy);
    void pan(float dx, float dy);
    void zoom(float steps);
    void checkForChanges();

    ScenePtr scene_;
    NodePtr pointOfView_;
    Renderer renderer_;
    Vec3 target_;
    bool allowsCameraControl_ = true;
    bool continuous_ = false;
    int samples_ = 4;
    QTimer frameTimer_, watchTimer_;
    QElapsedTimer clock_;
    std::function<double()> timeSource_;
    QPoint lastMouse_;
    enum class Drag { None, Orbit, Pan } drag_ = Drag::None;
    std::uint64_t seenRevision_ = 0, seenPovRevision_ = 0;
    QString error_;
    QLabel* failure_ = nullptr; // made on the first failure
};

} // namespace arena
