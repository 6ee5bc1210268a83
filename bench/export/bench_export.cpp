// The runtime export of dressed scenes, against the plain cost of putting the same number of
// bytes on the same disk through one buffered stream. Both are timed in the same iteration so
// the disk's mood affects them alike; "vs_stream" is their ratio. The plain runs export a scene
// that was exported once before, as a second export in the editor would: its signs' PNGs are
// kept from then. The Cold runs encode every sign, as the first export in a process does.

#include "export/runtime_export.h"
#include "hall/dressing.h"
#include "hall/png_writer.h"
#include "hall/preview_scene.h"
#include "hall/sign_image.h"
#include "hall/texture.h"
#include "tests/hall/gui_app.h"

#include <QtGlobal>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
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

// Every material replaced by a copy that `change` alters, one copy per material so the scene
// shares materials as before.
template <class Change>
void changeMaterials(arena::Scene& scene, Change change) {
    std::map<const arena::Material*, arena::MaterialPtr> copies;
    scene.rootNode()->enumerateChildNodes([&](arena::Node& node) {
        const auto& geometry = node.geometry();
        if (!geometry)
            return;
        std::vector<arena::MaterialPtr> changed;
        for (const auto& m : geometry->materials()) {
            auto& copy = copies[m.get()];
            if (!copy) {
                copy = m->copy();
                change(*copy);
            }
            changed.push_back(copy);
        }
        auto altered = geometry->copy();
        altered->setMaterials(std::move(changed));
        node.setGeometry(altered);
    });
}

// The same scene with every map and sign taken off its materials: the vertex stream alone.
void dropImages(arena::Scene& scene) {
    changeMaterials(scene, [](arena::Material& m) {
        for (auto* p : {&m.diffuse, &m.normal, &m.emission})
            if (p->isImage())
                p->setColor(0xFFFFFF);
    });
}

// Every drawn image (the signs) replaced by a copy of its pixels, one copy per image so sharing
// stays as it was. The copies are strangers to the sign cache, which keeps each sign's PNG after
// its first export: every export of this scene encodes them all, as the first export of a
// process does.
void unshareDrawnImages(arena::Scene& scene) {
    std::map<const QImage*, arena::ImagePtr> copies;
    changeMaterials(scene, [&](arena::Material& m) {
        for (auto* p : {&m.diffuse, &m.normal, &m.emission}) {
            const arena::ImagePtr image = p->image();
            if (!image || !arena::textureFile(image.get()).isEmpty())
                continue;
            auto& twin = copies[image.get()];
            if (!twin)
                twin = std::make_shared<const QImage>(image->copy());
            p->setImage(twin);
        }
    });
}

enum class Images { Kept, Cold, Dropped };

void exportScene(benchmark::State& state, double width, double depth, double density,
                 Images images = Images::Kept) {
    setUp();
    auto scene = arena::buildPreviewScene(generatedLayout(width, depth, density));
    arena::OASetInterior(*scene, true);
    if (images == Images::Dropped)
        dropImages(*scene);
    if (images == Images::Cold)
        unshareDrawnImages(*scene);
    const auto root = outputFolder();
    const auto folder = root / "runtime", plain = root / "plain";
    std::filesystem::create_directories(plain);
    arena::RuntimeExportSummary summary = arena::OAExportScene(*scene, folder); // as a second export
    const std::uintmax_t bytes = writtenBytes(folder);

    // Wall time, and processor time of all threads (the PNG workers included): on a machine
    // shared with other work the processor times compare more fairly.
    double exportTime = 0, streamTime = 0, exportCpu = 0, streamCpu = 0;
    for (auto _ : state) {
        // Each side starts with the disk idle: otherwise whichever runs second also waits for
        // the writeback the first one set off.
        ::sync();
        const std::clock_t c0 = std::clock();
        const auto t0 = Clock::now();
        summary = arena::OAExportScene(*scene, folder);
        const auto t1 = Clock::now();
        const std::clock_t c1 = std::clock();
        ::sync();
        const auto t1s = Clock::now();
        const std::clock_t c1s = std::clock();
        streamBytes(plain, bytes);
        const auto t2 = Clock::now();
        const std::clock_t c2 = std::clock();
        exportCpu += double(c1 - c0) / CLOCKS_PER_SEC;
        streamCpu += double(c2 - c1s) / CLOCKS_PER_SEC;
        exportTime += seconds(t1 - t0);
        streamTime += seconds(t2 - t1s);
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
// As the first export in a process: every sign encoded.
void BM_ExportDefaultLayoutCold(benchmark::State& state) {
    exportScene(state, 40, 25, 0.82, Images::Cold);
}
void BM_ExportLargestDenseCold(benchmark::State& state) {
    exportScene(state, 80, 60, 1.0, Images::Cold);
}
void BM_ExportDefaultLayoutVerticesOnly(benchmark::State& state) {
    exportScene(state, 40, 25, 0.82, Images::Dropped);
}
void BM_ExportLargestDenseVerticesOnly(benchmark::State& state) {
    exportScene(state, 80, 60, 1.0, Images::Dropped);
}

// One sign's PNG, the work a cold export does per sign.
void BM_EncodeSign(benchmark::State& state) {
    setUp();
    const auto sign = arena::signImage("ALPHA", "01 / DEPLOYMENT ZONE", 0xDE7055, true);
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = std::size_t(arena::encodePng(*sign).size());
    state.counters["KiB"] = double(bytes) / 1024;
}

} // namespace

BENCHMARK(BM_EncodeSign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportDefaultLayout)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportLargestDense)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportDefaultLayoutCold)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportLargestDenseCold)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportDefaultLayoutVerticesOnly)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportLargestDenseVerticesOnly)->UseManualTime()->Unit(benchmark::kMillisecond);
