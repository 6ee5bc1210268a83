// The three fixed views of the interior, for checking the look without anyone at the controls.
#include "hall/dressing.h"
#include "playview/play_view.h"
#include "render/offscreen_renderer.h"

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

// Empty on success, else why the file could not be written.
QString writePng(const QImage& image, const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        file.cancelWriting();
        return QStringLiteral("Cannot write %1: %2").arg(path, writer.errorString());
    }
    if (!file.commit())
        return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return {};
}

} // namespace

int ArenaPlayView::writeReferenceImages(const QString& directory, QString* failure) {
    const auto fail = [failure](const QString& reason) {
        if (failure && failure->isEmpty())
            *failure = reason;
    };
    QDir().mkpath(directory);
    if (!scene()) {
        fail(QStringLiteral("There is no scene to picture."));
        return 0;
    }
    std::unique_ptr<OffscreenRenderer> renderer;
    try {
        renderer = std::make_unique<OffscreenRenderer>();
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
        return 0;
    }
    if (weapon)
        weapon->setHidden(true);
    const auto cameras = referenceCameras(game.world.width(), game.world.depth());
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
        // After a failure the next image is still worth trying.
        try {
            const QImage image = renderer->snapshot(*scene(), node.get(), QSize(1600, 1000), 4);
            const QString error =
                writePng(image, QDir(directory).filePath(QString::asprintf("arena-interior-%d.png", int(i))));
            if (error.isEmpty())
                ++written;
            else
                fail(error);
        } catch (const std::exception& e) {
            fail(QString::fromUtf8(e.what()));
        }
    }
    if (weapon)
        weapon->setHidden(false);
    return written;
}

} // namespace arena
