// The play view's frame step on the default layout, and one rendered play frame.

#include "hall/preview_scene.h"
#include "playview/play_view.h"
#include "render/offscreen_renderer.h"

#include <QApplication>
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
        view.timer->stop();
        view.setRendersContinuously(false);
        view.resume();
    }
};

// Simulation, scene sync, HUD and beams: walking, turning and holding the trigger, the drones
// firing back, with the round kept going.
void BM_PlayTick(benchmark::State& state) {
    PlayingView playing;
    arena::ArenaPlayView& view = playing.view;
    view.keys[13] = true;  // W
    view.keys[123] = true; // left arrow
    view.keys[49] = true;  // Space
    for (auto _ : state) {
        playing.clock += 1.0 / 60;
        view.tick();
        if (view.game.remaining < 10 || view.game.health < 20 || view.game.state != 0) {
            state.PauseTiming();
            view.game.remaining = 180;
            view.game.health = 100;
            if (view.game.state != 0)
                view.restart();
            view.keys[13] = view.keys[123] = view.keys[49] = true;
            state.ResumeTiming();
        }
    }
    state.counters["beams"] = double(view.playRoot->children().size() - 1 - view.drones.size());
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
    renderer.snapshot(*view.scene(), view.fpsCamera.get(), QSize(1400, 880), 4);
    for (auto _ : state) {
        QImage image = renderer.snapshot(*view.scene(), view.fpsCamera.get(), QSize(1400, 880), 4);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetLabel(renderer.glRenderer().toStdString());
}
BENCHMARK(BM_PlayFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
