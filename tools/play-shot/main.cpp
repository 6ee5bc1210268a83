// play-shot OUT-FOLDER [--reference]
// Plays the default layout in a 1400 × 880 play view on a clock of its own and saves
// play-briefing.png, play-beam.png (a shot in flight towards a drone) and play-result.png;
// with --reference also the three reference images.

#include "hall/preview_scene.h"
#include "playview/play_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

std::string defaultLayoutText();

namespace {

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitExposed(QWidget& widget) {
    QElapsedTimer waited;
    waited.start();
    while (!(widget.windowHandle() && widget.windowHandle()->isExposed()) && waited.elapsed() < 5000)
        wait(20);
    return widget.windowHandle() && widget.windowHandle()->isExposed();
}

// The window as the user sees it: the GL picture with the HUD and panel drawn over it.
bool save(QWidget& view, const QString& path) {
    wait(50);
    return view.grab().save(path);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: play-shot OUT-FOLDER [--reference]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    const nlohmann::json layout = nlohmann::json::parse(defaultLayoutText());

    double clock = 10;
    arena::ArenaPlayView view;
    view.setClock([&clock] { return clock; });
    view.setScene(arena::buildPreviewScene(layout));
    view.resize(1400, 880);
    view.show();
    if (!waitExposed(view))
        return 1;
    view.startWithLayout(layout);
    view.stopFrameTimer();
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            clock += 1.0 / 60;
            view.tick();
        }
    };
    bool ok = save(view, QDir(out).filePath(QStringLiteral("play-briefing.png")));

    if (argc > 2 && std::string(argv[2]) == "--reference")
        view.writeReferenceImages(out);

    // A few steps in, turned towards the second drone, one shot in flight.
    view.resume();
    frames(90);
    const auto& target = view.round().bots[1].position;
    const auto& eye = view.round().player;
    view.aim(std::atan2(-(target.x - eye.x), -(target.z - eye.z)) - 0.12, -0.05);
    frames(1);
    view.mouseDown();
    frames(1);
    clock += 0.03; // the beam half faded
    ok = save(view, QDir(out).filePath(QStringLiteral("play-beam.png"))) && ok;

    // Out of time.
    view.setTimeLeft(0.01);
    frames(3);
    ok = save(view, QDir(out).filePath(QStringLiteral("play-result.png"))) && ok;
    view.stop();
    return ok ? 0 : 1;
}
