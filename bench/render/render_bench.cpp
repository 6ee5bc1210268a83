// One frame of a large synthetic hall (80 × 60 m, about 10,000 nodes, 65 lights, two shadow
// casters) drawn off-screen with 4× multisampling. Run under xvfb-run. Counters: draw calls,
// triangles, lights, the most lights any cluster shades, and the static buffer build time.

#include "render/offscreen_renderer.h"
#include "synthetic_hall.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <utility>

namespace {

arena::OffscreenRenderer& offscreen() {
    static int argc = 1;
    static char name[] = "bench_render";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    static arena::OffscreenRenderer renderer;
    return renderer;
}

const arena::bench::Hall& hall(bool allLights) {
    static std::unique_ptr<arena::bench::Hall> halls[2];
    auto& slot = halls[allLights ? 1 : 0];
    offscreen(); // the application first: sign images need fonts
    if (!slot) {
        arena::bench::HallOptions options;
        options.allLights = allLights;
        slot = std::make_unique<arena::bench::Hall>(arena::bench::makeSyntheticHall(options));
    }
    return *slot;
}

void report(benchmark::State& state, const arena::bench::Hall& h) {
    const arena::RenderStats& s = offscreen().stats();
    state.counters["draw_calls"] = s.drawCalls;
    state.counters["triangles"] = double(s.triangles);
    state.counters["lights"] = s.lights;
    state.counters["max_lights_per_cluster"] = s.maxLightsPerCluster;
    state.counters["nodes"] = double(h.nodes);
}

// CPU seconds of every thread of the process: llvmpipe shades on its own threads, and on a
// busy machine their CPU time says more than the wall clock.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void frame(benchmark::State& state, bool allLights) {
    const arena::bench::Hall& h = hall(allLights);
    QSize size(int(state.range(0)), int(state.range(1)));
    int samples = int(state.range(2));
    offscreen().snapshot(*h.scene, h.camera.get(), size, samples); // uploads, batches and shadow maps
    double cpu = processCpuSeconds();
    QImage image;
    for (auto _ : state) {
        image = offscreen().snapshot(*h.scene, h.camera.get(), size, samples);
        benchmark::DoNotOptimize(image.constBits());
    }
    // ARENA_BENCH_IMAGE=folder keeps the last frame of each case, to look at.
    if (QByteArray folder = qgetenv("ARENA_BENCH_IMAGE"); !folder.isEmpty())
        image.save(QString::fromLocal8Bit(folder) +
                   QStringLiteral("/%1-%2x%3.png")
                       .arg(allLights ? QStringLiteral("hall") : QStringLiteral("hall5"))
                       .arg(size.width())
                       .arg(size.height()));
    state.counters["all_threads_cpu_ms"] = (processCpuSeconds() - cpu) * 1000 /
                                           double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    report(state, h);
}

void BM_HallFrame(benchmark::State& state) {
    frame(state, true);
}
void BM_HallFrameFiveLights(benchmark::State& state) {
    frame(state, false);
}

// Where a frame's time goes: every pass timed with the GPU drained around it (so the sum runs a
// little above an untimed frame). Wall milliseconds per pass, and the CPU milliseconds of all
// threads as cpu_*.
void BM_HallFramePasses(benchmark::State& state) {
    const arena::bench::Hall& h = hall(true);
    QSize size(int(state.range(0)), int(state.range(1)));
    int samples = int(state.range(2));
    arena::Renderer& renderer = offscreen().renderer();
    offscreen().snapshot(*h.scene, h.camera.get(), size, samples);
    renderer.setTimesPasses(true);
    arena::PassTimes wall, cpu;
    for (auto _ : state) {
        QImage image = offscreen().snapshot(*h.scene, h.camera.get(), size, samples);
        benchmark::DoNotOptimize(image.constBits());
        const arena::RenderStats& s = offscreen().stats();
        for (auto [sum, part] : {std::pair{&wall, &s.passWallMilliseconds}, {&cpu, &s.passCpuMilliseconds}})
            for (double arena::PassTimes::*f :
                 {&arena::PassTimes::prepare, &arena::PassTimes::shadows, &arena::PassTimes::gbuffer,
                  &arena::PassTimes::resolve, &arena::PassTimes::lighting, &arena::PassTimes::transparent,
                  &arena::PassTimes::ssao, &arena::PassTimes::bloom, &arena::PassTimes::composite,
                  &arena::PassTimes::readback})
                (*sum).*f += (*part).*f;
    }
    renderer.setTimesPasses(false);
    double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    auto put = [&](const char* name, double arena::PassTimes::*f) {
        state.counters[name] = wall.*f / n;
        state.counters[std::string("cpu_") + name] = cpu.*f / n;
    };
    put("prepare", &arena::PassTimes::prepare);
    put("shadows", &arena::PassTimes::shadows);
    put("gbuffer", &arena::PassTimes::gbuffer);
    put("resolve", &arena::PassTimes::resolve);
    put("lighting", &arena::PassTimes::lighting);
    put("transparent", &arena::PassTimes::transparent);
    put("ssao", &arena::PassTimes::ssao);
    put("bloom", &arena::PassTimes::bloom);
    put("composite", &arena::PassTimes::composite);
    put("readback", &arena::PassTimes::readback);
}

// A camera that moves every frame, as while the user orbits: nothing that depends on the view
// can be kept from the frame before.
void BM_HallFrameMovingCamera(benchmark::State& state) {
    const arena::bench::Hall& h = hall(true);
    QSize size(int(state.range(0)), int(state.range(1)));
    int samples = int(state.range(2));
    arena::Vec3 eye = h.camera->position();
    arena::Vec3 euler = h.camera->eulerAngles();
    offscreen().snapshot(*h.scene, h.camera.get(), size, samples);
    double cpu = processCpuSeconds();
    int step = 0;
    for (auto _ : state) {
        ++step;
        h.camera->setPosition(eye +
                              arena::Vec3{0.7f * float(step), 0.1f * float(step % 3), -0.4f * float(step)});
        h.camera->setEulerAngles(euler + arena::Vec3{0, 0.06f * float(step), 0});
        QImage image = offscreen().snapshot(*h.scene, h.camera.get(), size, samples);
        benchmark::DoNotOptimize(image.constBits());
    }
    h.camera->setPosition(eye);
    h.camera->setEulerAngles(euler);
    state.counters["all_threads_cpu_ms"] = (processCpuSeconds() - cpu) * 1000 /
                                           double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    report(state, h);
}

// The first frame of a new hall: batches merged and uploaded, textures uploaded, shadow maps
// drawn, then the frame itself. The hall is built outside the timing.
void BM_HallFirstFrame(benchmark::State& state) {
    QSize size(int(state.range(0)), int(state.range(1)));
    int samples = int(state.range(2));
    offscreen();
    double shadowMaps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        arena::bench::Hall h = arena::bench::makeSyntheticHall({});
        state.ResumeTiming();
        QImage image = offscreen().snapshot(*h.scene, h.camera.get(), size, samples);
        benchmark::DoNotOptimize(image.constBits());
        shadowMaps = offscreen().stats().shadowMaps;
    }
    state.counters["shadow_maps"] = shadowMaps;
}

// A changed scene (a new layout): every frame gets a new hall, so the batches are merged and
// uploaded again. Timed by the renderer's own build figure.
void BM_HallBufferBuild(benchmark::State& state) {
    arena::bench::HallOptions options;
    offscreen();
    for (auto _ : state) {
        state.PauseTiming();
        arena::bench::Hall h = arena::bench::makeSyntheticHall(options);
        state.ResumeTiming();
        offscreen().snapshot(*h.scene, h.camera.get(), QSize(64, 40), 1);
        state.SetIterationTime(offscreen().stats().bufferBuildMilliseconds / 1000);
    }
    state.counters["rebuilt"] = offscreen().stats().buffersRebuilt ? 1 : 0;
}

} // namespace

// Arguments: width, height, samples per pixel.
BENCHMARK(BM_HallFrame)
    ->Args({1085, 748, 4})
    ->Args({1600, 1000, 4})
    ->Args({1085, 748, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_HallFrameFiveLights)->Args({1085, 748, 4})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HallFramePasses)
    ->Args({1085, 748, 4})
    ->Args({1085, 748, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_HallFrameMovingCamera)->Args({1085, 748, 4})->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_HallFirstFrame)->Args({1085, 748, 4})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_HallBufferBuild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
