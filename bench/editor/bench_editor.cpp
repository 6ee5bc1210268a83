// The editor's cycle as the user meets it: a slider released → seed check, generation, parse,
// install, preview scene, GPU buffers and the next frame, saved version and refreshed list.
// Run under xvfb-run: the view needs OpenGL.

#include "editor/arena_app.h"
#include "editor/double_slider.h"
#include "editor/version_store.h"
#include "render/scene_view.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <fstream>

// Defined beside the generator (its header cannot share a unit with the scene graph's).
std::string benchVersionText();

namespace {

QApplication& application(const QString& home) {
    static QApplication* app = [&] {
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/config"));
        static int argc = 1;
        static char name[] = "bench_editor";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Fills the versions folder with `count` saved layouts, an hour apart, as earlier runs would.
void fillVersions(const QString& dir, int count) {
    QDir().mkpath(dir);
    const std::string text = benchVersionText();
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < count; ++i) {
        const QString path =
            QDir(dir).filePath(QStringLiteral("%1-%2.json")
                                   .arg(1000 + i)
                                   .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
        std::ofstream(QFile::encodeName(path).toStdString(), std::ios::binary) << text;
        QFile file(path);
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(now.addSecs(-3600 * (i + 1)), QFileDevice::FileModificationTime);
    }
}

void editorCycle(benchmark::State& state) {
    static QTemporaryDir home;
    application(home.path());
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const int versions = int(state.range(0));
    fillVersions(data.filePath(QStringLiteral("Orvex Ruvir/history")), versions);

    arena::ArenaApp editor;
    QElapsedTimer clock;
    clock.start();
    editor.start();
    const double startMs = clock.nsecsElapsed() / 1e6;
    const arena::ArenaApp::Controls ui = editor.controls();
    ui.view->grabFramebuffer();
    QApplication::processEvents();

    double cycleMs = 0, listMs = 0, frameMs = 0, buffersMs = 0;
    bool flip = false;
    for (auto _ : state) {
        // Alternate between two widths so every cycle really makes a new layout.
        ui.widthSlider->setValue((flip = !flip) ? 52 : 40);
        clock.restart();
        editor.parametersChanged();
        cycleMs += clock.nsecsElapsed() / 1e6;
        clock.restart();
        benchmark::DoNotOptimize(ui.view->grabFramebuffer());
        frameMs += clock.nsecsElapsed() / 1e6;
        buffersMs += ui.view->stats().bufferBuildMilliseconds;
        clock.restart();
        editor.refreshHistory();
        listMs += clock.nsecsElapsed() / 1e6;
        state.PauseTiming();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["versions"] = double(editor.historyPaths().size());
    state.counters["start_ms"] = startMs;
    state.counters["cycle_ms"] = cycleMs / n;
    state.counters["frame_ms"] = frameMs / n;
    state.counters["buffers_ms"] = buffersMs / n;
    state.counters["list_ms"] = listMs / n;
    state.counters["props"] = double(editor.layout()["props"].size());
}

// Listing the versions folder alone, after the first listing has learned every file; and the
// first listing of a later run, which reads what the earlier one learned from its cache.
void versionListing(benchmark::State& state) {
    QTemporaryDir data;
    const QString dir = data.filePath(QStringLiteral("history"));
    const QString cache = data.filePath(QStringLiteral("cache/versions-list.json"));
    fillVersions(dir, int(state.range(0)));
    arena::VersionStore store(dir);
    store.loadCache(cache);
    QElapsedTimer clock;
    clock.start();
    std::size_t listed = store.list().size();
    state.counters["first_ms"] = clock.nsecsElapsed() / 1e6;
    store.saveCache();
    for (auto _ : state)
        listed = store.list().size();
    state.counters["versions"] = double(listed);

    arena::VersionStore later(dir);
    clock.restart();
    later.loadCache(cache);
    listed = later.list().size();
    state.counters["next_run_first_ms"] = clock.nsecsElapsed() / 1e6;
}

} // namespace

BENCHMARK(versionListing)->ArgName("versions")->Arg(10000)->Unit(benchmark::kMillisecond);

// The whole cycle, frame included; the counters split out the cycle up to the saved version
// (cycle_ms), the frame (render and read-back, frame_ms), the static buffer rebuild within it
// (buffers_ms) and one more refresh of the versions list alone (list_ms).
BENCHMARK(editorCycle)->ArgName("versions")->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(3);
