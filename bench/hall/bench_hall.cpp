// Building the editor's preview scene, with the texture and sign caches already warm (the
// first build of each benchmark loads and draws every image once).

#include "hall/preview_scene.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>

std::string benchLayoutText(double width, double depth, double density);

namespace {

void ensureGuiApp() {
    if (QCoreApplication::instance())
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_scene";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

void buildPreview(benchmark::State& state, double width, double depth, double density) {
    ensureGuiApp();
    const auto layout = nlohmann::json::parse(benchLayoutText(width, depth, density));
    // Like the editor's rebuild, the previous scene stays alive while the next one is built.
    auto previous = arena::buildPreviewScene(layout);
    std::size_t nodes = 0;
    for (auto _ : state) {
        auto scene = arena::buildPreviewScene(layout);
        benchmark::DoNotOptimize(scene);
        state.PauseTiming();
        nodes = 0;
        scene->rootNode()->enumerateChildNodes([&](arena::Node&) { ++nodes; });
        previous = std::move(scene);
        state.ResumeTiming();
    }
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["props"] = static_cast<double>(layout["props"].size());
}

void BM_PreviewDefaultLayout(benchmark::State& state) {
    buildPreview(state, 40, 25, 0.82);
}
void BM_PreviewLargestDense(benchmark::State& state) {
    buildPreview(state, 80, 60, 1.0);
}

} // namespace

BENCHMARK(BM_PreviewDefaultLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewLargestDense)->Unit(benchmark::kMillisecond);
