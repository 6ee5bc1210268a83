/*
 * A Qt OpenGL widget that shows a scene through the Renderer and lets the mouse move the
 * point-of-view node around a target point. Repaints come either from a frame timer while
 * rendering continuously or from a 100 ms poll that compares the scene's and point of view's
 * revisions with those recorded at the last paint. Each paint advances the scene's actions to the
 * current time, emits frameAboutToRender, then renders. A render exception becomes an overlay
 * label and a renderFailed signal, the signal once per distinct reason. Dragging orbits or pans
 * and the wheel zooms; each moves the node to a world position through its parent's inverse world
 * transform.
 */
#include "render/scene_view.h"

#include "scenegraph/action.h"

#include <QLabel>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace arena {

namespace {

constexpr float kOrbitRadiansPerPixel = 0.008f;
constexpr float kMaxElevation = 1.55f; // just short of straight up or down

// setPosition is relative to the parent, so the world point is first taken into the parent's
// space; a node without a parent uses it as is.
void placeAt(Node& node, Vec3 world) {
    Node* parent = node.parent();
    node.setPosition(parent ? parent->worldTransform().inverse().transformPoint(world) : world);
}

} // namespace

SceneView::SceneView(QWidget* parent)
    : QOpenGLWidget(parent) {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    setFormat(format);
    setFocusPolicy(Qt::StrongFocus);
    clock_.start();
    frameTimer_.setTimerType(Qt::PreciseTimer);
    // Integer division gives 16 ms, about 62.5 frames per second.
    frameTimer_.setInterval(1000 / 60);
    connect(&frameTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    watchTimer_.setInterval(100);
    connect(&watchTimer_, &QTimer::timeout, this, &SceneView::checkForChanges);
    watchTimer_.start();
}

SceneView::~SceneView() {
    makeCurrent();
    renderer_.releaseResources();
    doneCurrent();
}

void SceneView::setScene(ScenePtr scene) {
    scene_ = std::move(scene);
    update();
}

void SceneView::setPointOfView(NodePtr node) {
    pointOfView_ = std::move(node);
    update();
}

void SceneView::setRendersContinuously(bool on) {
    continuous_ = on;
    if (on)
        frameTimer_.start();
    else
        frameTimer_.stop();
}

void SceneView::setPreferredFramesPerSecond(int fps) {
    // The rate is clamped to 1–240, so the interval runs from 1000 ms down to 4 ms.
    frameTimer_.setInterval(1000 / std::clamp(fps, 1, 240));
}

void SceneView::setSamples(int samples) {
    samples_ = std::clamp(samples, 1, 16);
    update();
}

// An installed time source takes over; otherwise it is seconds since construction.
double SceneView::time() const {
    if (timeSource_)
        return timeSource_();
    return double(clock_.nsecsElapsed()) / 1e9;
}

void SceneView::checkForChanges() {
    // A continuous view repaints anyway, and a hidden one need not.
    if (continuous_ || !isVisible())
        return;
    std::uint64_t revision = scene_ ? scene_->rootNode()->subtreeRevision() : 0;
    std::uint64_t povRevision = pointOfView_ ? pointOfView_->revision() : 0;
    if (revision != seenRevision_ || povRevision != seenPovRevision_)
        update();
}

void SceneView::initializeGL() {}

void SceneView::paintGL() {
    double now = time();
    if (scene_)
        advanceActions(*scene_->rootNode(), now);
    emit frameAboutToRender(now);
    if (!scene_) {
        QOpenGLContext::currentContext()->functions()->glClearColor(0, 0, 0, 1);
        QOpenGLContext::currentContext()->functions()->glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    // Recorded after the actions have run, so what they changed this frame does not make the poll
    // repaint again straight away.
    seenRevision_ = scene_->rootNode()->subtreeRevision();
    seenPovRevision_ = pointOfView_ ? pointOfView_->revision() : 0;
    // Physical pixels, so high-DPI screens render at full resolution.
    QSize pixels = size() * devicePixelRatio();
    try {
        renderer_.render(*scene_, pointOfView_.get(), pixels, defaultFramebufferObject(), samples_);
        clearFailure();
    } catch (const std::exception& e) {
        showFailure(QString::fromUtf8(e.what()));
    }
}

void SceneView::showFailure(const QString& reason) {
    if (QOpenGLContext* current = QOpenGLContext::currentContext()) {
        // The same dark colour as the label's background.
        current->functions()->glClearColor(0.067f, 0.098f, 0.106f, 1);
        current->functions()->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    if (!failure_) {
        failure_ = new QLabel(this);
        failure_->setAlignment(Qt::AlignCenter);
        failure_->setWordWrap(true);
        failure_->setTextFormat(Qt::PlainText);
        failure_->setMargin(40);
        failure_->setStyleSheet(
            QStringLiteral("QLabel { background: #11191B; color: #F0F1E8; font-size: 15px; }"));
        // Mouse events pass through the label to the view beneath.
        failure_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    failure_->setGeometry(rect());
    // A shader's compile log can run to pages; the first lines say what is wrong.
    failure_->setText(QStringLiteral("3D preview unavailable: ") + reason.section(QLatin1Char('\n'), 0, 5));
    failure_->show();
    failure_->raise();
    // The label's text updates every time, but the signal fires only for a new reason;
    // clearFailure forgets the last one, so the same error after a good frame is reported again.
    if (reason == error_)
        return;
    error_ = reason;
    emit renderFailed(reason);
}

void SceneView::clearFailure() {
    error_.clear();
    if (failure_)
        failure_->hide();
}

void SceneView::resizeEvent(QResizeEvent* event) {
    QOpenGLWidget::resizeEvent(event);
    if (failure_)
        failure_->setGeometry(rect());
}

void SceneView::showEvent(QShowEvent* event) {
    QOpenGLWidget::showEvent(event);
    // A context that could not be made never reaches paintGL, which would leave the view blank.
    QTimer::singleShot(0, this, [this] {
        if (isVisible() && !isValid())
            showFailure(QStringLiteral("No OpenGL context could be created."));
    });
}

void SceneView::mousePressEvent(QMouseEvent* event) {
    if (!allowsCameraControl_ || !pointOfView_) {
        event->ignore();
        return;
    }
    lastMouse_ = event->position().toPoint();
    // Right drag or Shift with left drag pans, a plain left drag orbits, and any other button does
    // nothing.
    bool panning = event->button() == Qt::RightButton ||
                   (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
    drag_ = panning ? Drag::Pan : event->button() == Qt::LeftButton ? Drag::Orbit : Drag::None;
}

void SceneView::mouseMoveEvent(QMouseEvent* event) {
    if (!allowsCameraControl_ || !pointOfView_ || drag_ == Drag::None) {
        event->ignore();
        return;
    }
    QPoint p = event->position().toPoint();
    QPoint delta = p - lastMouse_;
    lastMouse_ = p;
    if (drag_ == Drag::Orbit)
        orbit(float(delta.x()), float(delta.y()));
    else
        pan(float(delta.x()), float(delta.y()));
    update();
}

void SceneView::mouseReleaseEvent(QMouseEvent* event) {
    // A release with no drag under way is passed on to the parent.
    if (drag_ == Drag::None)
        event->ignore();
    drag_ = Drag::None;
}

void SceneView::wheelEvent(QWheelEvent* event) {
    if (!allowsCameraControl_ || !pointOfView_) {
        event->ignore();
        return;
    }
    // One wheel notch is 120 units, so steps counts notches; one notch forward gives a zoom factor
    // of 0.9.
    zoom(float(event->angleDelta().y()) / 120.0f);
    update();
}

void SceneView::orbit(float dx, float dy) {
    // Spherical coordinates around target_: elevation from the height, azimuth from atan2(x, z),
    // so azimuth 0 lies along +z. Dragging right lowers the azimuth and dragging down raises the
    // elevation, keeping the distance.
    Vec3 offset = pointOfView_->worldPosition() - target_;
    float r = length(offset);
    // A camera sitting on the target has no direction to orbit along.
    if (r < 1e-5f)
        return;
    float elevation = std::asin(std::clamp(offset.y / r, -1.0f, 1.0f));
    float azimuth = std::atan2(offset.x, offset.z);
    azimuth -= dx * kOrbitRadiansPerPixel;
    elevation = std::clamp(elevation + dy * kOrbitRadiansPerPixel, -kMaxElevation, kMaxElevation);
    Vec3 moved{r * std::cos(elevation) * std::sin(azimuth), r * std::sin(elevation),
               r * std::cos(elevation) * std::cos(azimuth)};
    Vec3 position = target_ + moved;
    placeAt(*pointOfView_, position);
    pointOfView_->lookAt(target_);
}

void SceneView::pan(float dx, float dy) {
    Mat4 world = pointOfView_->worldTransform();
    Vec3 right = normalize(world.transformVector({1, 0, 0}));
    Vec3 up = normalize(world.transformVector({0, 1, 0}));
    // One pixel moves the visible height at the target's distance divided by the view height: with
    // distance 10, a 60° field of view and 600 pixels, 2 × 10 × 0.577 / 600 ≈ 0.019 units.
    float pixels = float(std::max(1, height()));
    float unitsPerPixel = 0;
    if (const CameraPtr& camera = pointOfView_->camera(); camera && camera->usesOrthographicProjection) {
        unitsPerPixel = 2 * camera->orthographicScale / pixels;
    } else {
        float fov = camera ? camera->fieldOfView : 60;
        float distance = length(pointOfView_->worldPosition() - target_);
        unitsPerPixel = 2 * distance * std::tan(radians(fov) / 2) / pixels;
    }
    // The camera and target shift together along the camera's right and up axes, so the view
    // direction stays the same and the content follows the cursor.
    Vec3 shift = (right * -dx + up * dy) * unitsPerPixel;
    target_ += shift;
    Vec3 position = pointOfView_->worldPosition() + shift;
    placeAt(*pointOfView_, position);
}

void SceneView::zoom(float steps) {
    float factor = std::pow(0.9f, steps);
    if (const CameraPtr& camera = pointOfView_->camera(); camera && camera->usesOrthographicProjection) {
        // An orthographic camera zooms by scaling its visible size, clamped to 0.01–1e5, without
        // moving.
        camera->orthographicScale = std::clamp(camera->orthographicScale * factor, 0.01f, 1e5f);
        pointOfView_->touch();
        return;
    }
    Vec3 offset = pointOfView_->worldPosition() - target_;
    // A step that would bring the camera within 0.05 of the target is refused, so it never reaches
    // the target point.
    if (length(offset) * factor < 0.05f)
        return;
    Vec3 position = target_ + offset * factor;
    placeAt(*pointOfView_, position);
}

} // namespace arena
