// The editor's 3D preview: scene, camera and summary of the current layout.
#include "editor/arena_app.h"
#include "hall/preview_scene.h"
#include "render/scene_view.h"

#include <QLabel>

namespace arena {

void ArenaApp::rebuild() {
    ScenePtr scene;
    try {
        scene = buildPreviewScene(layout);
    } catch (const std::exception& failure) {
        error(QString::fromUtf8(failure.what()));
        return;
    }
    view->setScene(std::move(scene));
    stats->setText(QString::fromStdString(previewStats(layout)));
    reset();
}

void ArenaApp::reset() {
    PreviewCamera chosen = previewCamera(layout, top);
    camera = std::move(chosen.node);
    view->setPointOfView(camera);
    view->setCameraTarget(chosen.target);
}

void ArenaApp::orbit() {
    top = false;
    reset();
}

void ArenaApp::topView() {
    top = true;
    reset();
}

} // namespace arena
