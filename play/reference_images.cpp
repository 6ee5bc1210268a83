// The three fixed views of the interior, for checking the look without anyone at the controls.
#include "play/play_view.h"
#include "render/offscreen_renderer.h"
#include "scene/dressing.h"

#include <QDir>
#include <QImageWriter>
#include <QSaveFile>
#include <array>

namespace arena {

namespace {

struct ReferenceCamera {
    Vec3 eye;
    Vec3 target;
};

// Placed relative to the arena's size: the spawn eye point, a corner view and a high centre view.
std::array<ReferenceCamera, 3> referenceCameras(double w, double d) {
    const auto v = [](double x, double y, double z) { return Vec3{float(x), float(y), float(z)}; };
    return {{
        {v(w * 0.5, 1.65, d - 1.8), v(w * 0.5, 2.8, d * 0.3)},
        {v(w * 0.16, 1.7, d * 0.82), v(w * 0.7, 2.8, d * 0.3)},
        {v(w * 0.5, 2.1, d * 0.5 + 2.0), v(w * 0.15, 4.5, d * 0.1)},
    }};
}

bool writePng(const QImage& image, const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

int ArenaPlayView::writeReferenceImages(const QString& directory) {
    QDir().mkpath(directory);
    if (!scene())
        return 0;
    std::unique_ptr<OffscreenRenderer> renderer;
    try {
        renderer = std::make_unique<OffscreenRenderer>();
    } catch (const std::exception&) {
        return 0;
    }
    if (weapon)
        weapon->setHidden(true);
    const auto cameras = referenceCameras(game.width, game.depth);
    int written = 0;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        NodePtr node = Node::create("Reference camera");
        CameraPtr camera = makeCamera();
        OAConfigureCamera(*camera);
        camera->fieldOfView = 68;
        camera->zNear = 0.05f;
        camera->zFar = 200;
        node->setCamera(camera);
        node->setPosition(cameras[i].eye);
        node->lookAt(cameras[i].target);
        try {
            const QImage image = renderer->snapshot(*scene(), node.get(), QSize(1600, 1000), 4);
            written +=
                writePng(image, QDir(directory).filePath(QString::asprintf("arena-interior-%d.png", int(i))));
        } catch (const std::exception&) {
            // The next image is still worth trying.
        }
    }
    if (weapon)
        weapon->setHidden(false);
    return written;
}

} // namespace arena
