// The play view's frame step on the default layout, and one rendered play frame.

#include "hall/preview_scene.h"
#include "playview/play_view.h"
#include "render/offscreen_renderer.h"

#include <QApplication>
#include <QKeyEvent>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <string>

std::string defaultLayoutText();

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_playview";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A round in play on the default layout, stepped by hand on a clock of its own.
struct PlayingView {
    QApplication& app = application(); // before any widget
    double clock = 10;
    arena::ArenaPlayView view;

    PlayingView() {
        const nlohmann::json layout = nlohmann::json::parse(defaultLayoutText());
        view.setClock([this] { return clock; });
        view.setScene(arena::buildPreviewScene(layout));
        view.resize(1400, 880);
        view.startWithLayout(layout);
        view.stopFrameTimer();
        view.setRendersContinuously(false);
        view.resume();
    }
};

// Walking forward, turning left and holding the trigger.
void holdKeys(arena::ArenaPlayView& view) {
    for (const Qt::Key key : {Qt::Key_W, Qt::Key_Left, Qt::Key_Space}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        view.keyDown(&press);
    }
}

// Simulation, scene sync, HUD and beams: walking, turning and holding the trigger, the drones
// firing back, with the round kept going.
void BM_PlayTick(benchmark::State& state) {
    PlayingView playing;
    arena::ArenaPlayView& view = playing.view;
    holdKeys(view);
    for (auto _ : state) {
        playing.clock += 1.0 / 60;
        view.tick();
        const arena::play::Game& round = view.round();
        if (round.remaining < 10 || round.health < 20 || round.state != 0) {
            state.PauseTiming();
            view.setTimeLeft(180);
            view.setShield(100);
            if (round.state != 0)
                view.restart();
            holdKeys(view);
            state.ResumeTiming();
        }
    }
    int beams = 0;
    for (const arena::NodePtr& child : view.scene()->rootNode()->childNamed("Play")->children())
        beams += child->name() == "Laser beam";
    state.counters["beams"] = beams;
}
BENCHMARK(BM_PlayTick)->Unit(benchmark::kMicrosecond);

// One picture through the player's eye at the editor window's size, 4× multisampled, read back.
void BM_PlayFrame(benchmark::State& state) {
    PlayingView playing;
    arena::ArenaPlayView& view = playing.view;
    arena::OffscreenRenderer renderer;
    view.mouseDown();
    view.tick();
    // Shaders, meshes and textures go up once, on the first frame.
    renderer.snapshot(*view.scene(), view.pointOfView().get(), QSize(1400, 880), 4);
    for (auto _ : state) {
        QImage image = renderer.snapshot(*view.scene(), view.pointOfView().get(), QSize(1400, 880), 4);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetLabel(renderer.glRenderer().toStdString());
}
BENCHMARK(BM_PlayFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
