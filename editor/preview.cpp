// The editor's 3D preview: scene, camera and summary of the current layout.
#include "editor/arena_app.h"
#include "hall/preview_scene.h"
#include "render/scene_view.h"

#include <QLabel>

namespace arena {

// A build that throws leaves the view's previous scene and summary in place and passes the
// exception's text to error(); only a successful build replaces both and resets the camera.
void ArenaApp::rebuild() {
    ScenePtr scene;
    try {
        scene = buildPreviewScene(layout_);
    } catch (const std::exception& failure) {
        error(QString::fromUtf8(failure.what()));
        return;
    }
    view_->setScene(std::move(scene));
    stats_->setText(QString::fromStdString(previewStats(layout_)));
    reset();
}

void ArenaApp::reset() {
    PreviewCamera chosen = previewCamera(layout_, top_);
    view_->setPointOfView(std::move(chosen.node));
    view_->setCameraTarget(chosen.target);
}

ScenePtr ArenaApp::previewScene() const {
    return view_ ? view_->scene() : nullptr;
}

// orbit and topView only flip top_ and recompute the camera through reset, so the scene itself is
// not rebuilt.
void ArenaApp::orbit() {
    top_ = false;
    reset();
}

void ArenaApp::topView() {
    top_ = true;
    reset();
}

} // namespace arena
