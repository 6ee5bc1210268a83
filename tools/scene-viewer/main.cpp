// Development viewer for the renderer: shows a test scene in an interactive view, or writes
// one picture of it with the off-screen renderer.
//
//   scene-viewer                          open a window (drag to orbit, scroll to zoom)
//   scene-viewer --screenshot FILE [WxH]  write a PNG (default 1085x748) and quit

#include "demo_scene.h"
#include "render/offscreen_renderer.h"
#include "render/scene_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QRegularExpression>
#include <cstdio>

namespace {

// Uses $ARENA_RESOURCES/materials when that variable is set and non-empty; otherwise it uses the
// materials folder under ARENA_SOURCE_DIR, which is fixed when the program is built.
QString materialsFolder() {
    QByteArray env = qgetenv("ARENA_RESOURCES");
    return env.isEmpty() ? QStringLiteral(ARENA_SOURCE_DIR "/resources/materials")
                         : QString::fromLocal8Bit(env) + QStringLiteral("/materials");
}

// Exit code 2 marks a usage error, apart from 1 for a failed render or write.
int usage() {
    std::fprintf(stderr, "usage: scene-viewer [--screenshot FILE [WIDTHxHEIGHT]]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // The scene is built before the arguments are checked, so even a usage error reads the texture
    // folder.
    arena::viewer::DemoScene demo = arena::viewer::makeDemoScene(materialsFolder());

    if (args.isEmpty()) {
        arena::SceneView view;
        view.setWindowTitle(QStringLiteral("Scene viewer"));
        view.setScene(demo.scene);
        view.setPointOfView(demo.camera);
        view.setCameraTarget(demo.target);
        view.resize(1085, 748);
        view.show();
        return app.exec();
    }
    // Only `--screenshot FILE` or `--screenshot FILE WxH` are accepted; anything else gets the
    // usage message.
    if (args[0] != QLatin1String("--screenshot") || args.size() < 2 || args.size() > 3)
        return usage();
    QSize size(1085, 748);
    if (args.size() == 3) {
        // Each side has 1 to 5 digits, so it is at most 99999, and zero is rejected below; e.g.
        // 1600x1000 gives a 1600 by 1000 image.
        auto match = QRegularExpression(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$")).match(args[2]);
        if (!match.hasMatch() || match.captured(1).toInt() < 1 || match.captured(2).toInt() < 1) {
            std::fprintf(stderr, "scene-viewer: the size must look like 1600x1000\n");
            return 2;
        }
        size = QSize(match.captured(1).toInt(), match.captured(2).toInt());
    }
    // Renderer creation, rendering and writing share one handler: any std::exception prints its
    // message and exits with 1.
    try {
        arena::OffscreenRenderer renderer;
        QElapsedTimer timer;
        timer.start();
        QImage image = renderer.snapshot(*demo.scene, demo.camera.get(), size);
        const arena::RenderStats& s = renderer.stats();
        std::printf(
            "%s: %dx%d in %lld ms, %d draw calls, %zu triangles, %d lights (at most %u per cluster)\n",
            qPrintable(renderer.glRenderer()), size.width(), size.height(), timer.elapsed(), s.drawCalls,
            s.triangles, s.lights, s.maxLightsPerCluster);
        // The explicit format makes the output PNG whatever extension FILE has.
        QImageWriter writer(args[1], "png");
        if (!writer.write(image)) {
            std::fprintf(stderr, "scene-viewer: cannot write %s: %s\n", qPrintable(args[1]),
                         qPrintable(writer.errorString()));
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scene-viewer: %s\n", e.what());
        return 1;
    }
    return 0;
}
