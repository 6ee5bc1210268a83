// The runtime export of dressed scenes, against the plain cost of putting the same number of
// bytes on the same disk through one buffered stream. Both are timed in the same iteration so
// the disk's mood affects them alike; "vs_stream" is their ratio.

#include "scene/dressing.h"
#include "scene/preview_scene.h"
#include "scene/runtime_export.h"
#include "tests/scene/gui_app.h"

#include <QtGlobal>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

nlohmann::json generatedLayout(double width, double depth, double density);

namespace {

using Clock = std::chrono::steady_clock;

// Sign images need fonts, hence the application; the export's summary line would interleave
// with the report.
void setUp() {
    arena::test::ensureGuiApp();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

std::filesystem::path outputFolder() {
    const char* chosen = std::getenv("ARENA_BENCH_DIR");
    return std::filesystem::path(chosen ? chosen : std::filesystem::temp_directory_path().string()) /
           ("arena-bench-export-" + std::to_string(::getpid()));
}

std::uintmax_t writtenBytes(const std::filesystem::path& folder) {
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            total += entry.file_size();
    return total;
}

// The same number of bytes through one buffered stream, replaced by rename like the export's.
void streamBytes(const std::filesystem::path& folder, std::uintmax_t bytes) {
    const std::vector<char> chunk(std::size_t(1) << 16, '\x5a');
    {
        std::ofstream out(folder / "stream.tmp", std::ios::binary | std::ios::trunc);
        for (std::uintmax_t left = bytes; left > 0;) {
            const auto n = std::min<std::uintmax_t>(left, chunk.size());
            out.write(chunk.data(), std::streamsize(n));
            left -= n;
        }
    }
    std::filesystem::rename(folder / "stream.tmp", folder / "stream.bin");
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The same scene with every map and sign taken off its materials: the vertex stream alone.
void dropImages(arena::Scene& scene) {
    scene.rootNode()->enumerateChildNodes([](arena::Node& node) {
        const auto& geometry = node.geometry();
        if (!geometry)
            return;
        std::vector<arena::MaterialPtr> plain;
        for (const auto& m : geometry->materials()) {
            auto copy = m->copy();
            for (auto* p : {&copy->diffuse, &copy->normal, &copy->emission})
                if (p->isImage())
                    p->setColor(0xFFFFFF);
            plain.push_back(copy);
        }
        auto stripped = geometry->copy();
        stripped->setMaterials(std::move(plain));
        node.setGeometry(stripped);
    });
}

void exportScene(benchmark::State& state, double width, double depth, double density, bool images = true) {
    setUp();
    auto scene = arena::buildPreviewScene(generatedLayout(width, depth, density));
    arena::OASetInterior(*scene, true);
    if (!images)
        dropImages(*scene);
    const auto root = outputFolder();
    const auto folder = root / "runtime", plain = root / "plain";
    std::filesystem::create_directories(plain);
    arena::RuntimeExportSummary summary = arena::OAExportScene(*scene, folder); // warm the sign cache
    const std::uintmax_t bytes = writtenBytes(folder);

    // Wall time, and processor time of all threads (the PNG workers included): on a machine
    // shared with other work the processor times compare more fairly.
    double exportTime = 0, streamTime = 0, exportCpu = 0, streamCpu = 0;
    for (auto _ : state) {
        const std::clock_t c0 = std::clock();
        const auto t0 = Clock::now();
        summary = arena::OAExportScene(*scene, folder);
        const auto t1 = Clock::now();
        const std::clock_t c1 = std::clock();
        streamBytes(plain, bytes);
        const auto t2 = Clock::now();
        const std::clock_t c2 = std::clock();
        exportCpu += double(c1 - c0) / CLOCKS_PER_SEC;
        streamCpu += double(c2 - c1) / CLOCKS_PER_SEC;
        exportTime += seconds(t1 - t0);
        streamTime += seconds(t2 - t1);
        state.SetIterationTime(seconds(t1 - t0));
    }
    std::filesystem::remove_all(root);
    state.counters["vertices"] = double(summary.vertices);
    state.counters["batches"] = double(summary.batches);
    state.counters["textures"] = double(summary.textures);
    state.counters["MiB"] = double(bytes) / (1 << 20);
    state.counters["stream_ms"] = 1000 * streamTime / double(state.iterations());
    state.counters["vs_stream"] = exportTime / streamTime;
    state.counters["cpu_ms"] = 1000 * exportCpu / double(state.iterations());
    state.counters["stream_cpu_ms"] = 1000 * streamCpu / double(state.iterations());
    state.counters["cpu_vs_stream"] = exportCpu / streamCpu;
}

void BM_ExportDefaultLayout(benchmark::State& state) {
    exportScene(state, 40, 25, 0.82);
}
void BM_ExportLargestDense(benchmark::State& state) {
    exportScene(state, 80, 60, 1.0);
}
void BM_ExportDefaultLayoutVerticesOnly(benchmark::State& state) {
    exportScene(state, 40, 25, 0.82, false);
}
void BM_ExportLargestDenseVerticesOnly(benchmark::State& state) {
    exportScene(state, 80, 60, 1.0, false);
}

} // namespace

BENCHMARK(BM_ExportDefaultLayout)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportLargestDense)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportDefaultLayoutVerticesOnly)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportLargestDenseVerticesOnly)->UseManualTime()->Unit(benchmark::kMillisecond);
