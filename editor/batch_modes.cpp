/*
 * Reads the batch switches from the command line and runs at most one job against an editor whose
 * start-up is complete: the runtime export of the preview scene, or the three reference images of
 * a round started for the purpose. Each failure is written to stderr and turns into exit status 1.
 * When no switch with a value is present the result is −1, so the caller keeps the editor open.
 */
#include "editor/batch_modes.h"

#include "editor/arena_app.h"
#include "export/runtime_export.h"
#include "playview/play_view.h"

#include <QFile>
#include <cstdio>

namespace arena {

namespace {

// The value after the first occurrence of `name`, if there is one.
const QString* switchValue(const QStringList& arguments, const QString& name) {
    // indexOf finds only the first occurrence, and the value must follow it. Example:
    // {"--export-runtime", "out"} gives at 0, 1 < 2, so "out"; a switch that is the last argument
    // gives null.
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? &arguments[at + 1] : nullptr;
}

void complain(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

// The export switch is tested first, so when both switches are given only the export runs.
BatchJob batchJob(const QStringList& arguments) {
    if (const QString* folder = switchValue(arguments, QStringLiteral("--export-runtime")))
        return {BatchJob::ExportRuntime, *folder};
    if (const QString* folder = switchValue(arguments, QStringLiteral("--visual-check")))
        return {BatchJob::VisualCheck, *folder};
    return {};
}

int runBatchMode(ArenaApp& app, const QStringList& arguments) {
    const BatchJob job = batchJob(arguments);
    if (job.kind == BatchJob::ExportRuntime) {
        const ScenePtr scene = app.previewScene();
        if (!scene) {
            complain(QStringLiteral("No layout to export."));
            return 1;
        }
        // QFile::encodeName turns the folder into the local 8-bit bytes that std::filesystem
        // expects.
        const RuntimeExportResult result =
            exportRuntime(*scene, std::filesystem::path(QFile::encodeName(job.folder).toStdString()));
        if (!result.ok()) {
            complain(QString::fromStdString(result.error));
            return 1;
        }
        return 0;
    }
    if (job.kind == BatchJob::VisualCheck) {
        // startPlay may leave no play view, for example when there is no layout; that case is
        // checked next.
        app.startPlay();
        ArenaPlayView* play = app.playView();
        if (!play) {
            complain(QStringLiteral("No layout to play."));
            return 1;
        }
        QString failure;
        const int written = play->writeReferenceImages(job.folder, &failure);
        // Anything other than three written images is a failure, and the message carries the count
        // and the reason.
        if (written != 3) {
            complain(QStringLiteral("Wrote %1 of 3 reference images into %2: %3")
                         .arg(QString::number(written), job.folder, failure));
            return 1;
        }
        return 0;
    }
    return -1;
}

} // namespace arena
