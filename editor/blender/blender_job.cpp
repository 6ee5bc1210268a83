/*
 * Runs a headless Blender as a QProcess on the current layout and turns the process's end into
 * signals, without blocking the event loop. start() checks the request, writes
 * export-<seed>-<UUID>.json and an empty .log into the folder holding the versions folder, then
 * launches the process with both output streams appended to that log. A failure to launch reaches
 * launchFailed: during start() it is stored and returned, after start() it is signalled.
 * processFinished and launchFailed both go through end(), which releases the process so that the
 * next job may start. A job destroyed while Blender runs hands the process to a static list
 * instead of killing it.
 */
#include "editor/blender/blender_job.h"

#include "hall/resources.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>

namespace arena {

namespace {

// The largest 32-bit value, widened so that comparisons with 64-bit integers and doubles cannot
// overflow.
constexpr std::uint64_t kMaxSeed = std::numeric_limits<std::uint32_t>::max();

// The folder the saved versions folder lives in; exports go there.
QString exportsFolder(const QString& historyDir) {
    // Without a versions folder, exports go to a named folder in the generic data location.
    if (historyDir.isEmpty())
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/Orvex Ruvir");
    // The parent of the cleaned absolute path; for example "/a/b/history/" gives "/a/b".
    return QFileInfo(QDir::cleanPath(QDir(historyDir).absolutePath())).path();
}

QString writeLayoutFile(const nlohmann::json& layout, const QString& path) {
    std::string text;
    try {
        // dump can throw, for example on a string that is not valid UTF-8; the exception text
        // becomes the refusal message.
        text = layout.dump(2) + '\n';
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    // QSaveFile writes to a temporary file and commit replaces the target only after every byte
    // was written, so a failed write leaves no partial layout file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        return QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
    return {};
}

QString createEmptyFile(const QString& path) {
    // The log exists before Blender starts, so logPath names a real file even when Blender writes
    // nothing.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("Could not create %1: %2").arg(path, file.errorString());
    return {};
}

// Exports whose job ended while Blender still ran (the editor quitting mid-export). The export is
// the user's work: Blender finishes it on its own and writes its log. Destroying a running
// QProcess would kill it, so the process object stays alive until Blender ends, reachable from
// here so that it is not taken for a leak.
std::vector<QProcess*>& unfinishedExports() {
    // Allocated and never freed, so the list is still valid whenever a process's finished handler
    // runs.
    static auto* list = new std::vector<QProcess*>;
    return *list;
}

void letGo(QProcess* process) {
    // Drops every connection, including the job's handlers that capture the job being destroyed;
    // clearing the parent keeps the job's deletion from deleting the child process with it.
    process->disconnect();
    process->setParent(nullptr);
    unfinishedExports().push_back(process);
    QObject::connect(process, &QProcess::finished, process, [process] {
        std::erase(unfinishedExports(), process);
        process->deleteLater();
    });
}

} // namespace

QString findBlender() {
    const QString chosen = qEnvironmentVariable("ARENA_BLENDER");
    if (chosen.isEmpty())
        return QStandardPaths::findExecutable(QStringLiteral("blender"));
    // A value without a slash is treated as a name to look up on PATH.
    if (!chosen.contains(QLatin1Char('/')))
        return QStandardPaths::findExecutable(chosen);
    const QFileInfo info(chosen);
    // A value with a slash must name an existing executable file; its absolute path is returned.
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

std::uint32_t exportSeed(const nlohmann::json& layout) {
    if (!layout.is_object())
        return 0;
    const auto found = layout.find("seed");
    if (found == layout.end())
        return 0;
    const nlohmann::json& seed = *found;
    // nlohmann stores non-negative parsed integers as unsigned, so they are handled here; for
    // example 4294967296 exceeds the limit and gives 0.
    if (seed.is_number_unsigned()) {
        const auto value = seed.get<std::uint64_t>();
        return value <= kMaxSeed ? std::uint32_t(value) : 0;
    }
    if (seed.is_number_integer()) {
        // Negative integers arrive here and give 0.
        const auto value = seed.get<std::int64_t>();
        return value >= 0 && std::uint64_t(value) <= kMaxSeed ? std::uint32_t(value) : 0;
    }
    if (seed.is_number_float()) {
        const double value = seed.get<double>();
        // Only whole values in range count: 12.0 gives 12, 12.5 gives 0, and NaN fails every
        // comparison and gives 0.
        return value >= 0 && value <= double(kMaxSeed) && std::trunc(value) == value ? std::uint32_t(value)
                                                                                     : 0;
    }
    return 0;
}

QStringList blenderArguments(const QString& script, const QString& layoutFile, const QString& basePath,
                             const QString& textureDir) {
    // "--" ends Blender's own options so that the rest reaches the script; --python-exit-code 1
    // makes a script error end with status 1, which processFinished reports as a failure.
    return {QStringLiteral("--background"),
            QStringLiteral("--python-exit-code"),
            QStringLiteral("1"),
            QStringLiteral("--python"),
            script,
            QStringLiteral("--"),
            QStringLiteral("--layout"),
            layoutFile,
            QStringLiteral("--output"),
            basePath,
            QStringLiteral("--texture-dir"),
            textureDir};
}

BlenderJob::BlenderJob(QObject* parent)
    : QObject(parent)
    , opener_([](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }) {}

BlenderJob::~BlenderJob() {
    // A running Blender is not killed with the job; letGo keeps its process alive until it ends.
    if (process_)
        letGo(process_);
}

void BlenderJob::setOpener(Opener opener) {
    opener_ = std::move(opener);
}

QString BlenderJob::start(const nlohmann::json& layout, const QString& historyDir) {
    // Only one export at a time; running() is true until end() clears process_.
    if (process_)
        return QStringLiteral("A Blender export is already running.");
    const QString blender = findBlender();
    if (blender.isEmpty())
        return QString::fromUtf8(kBlenderMissingMessage);
    const QString resources = QFile::decodeName(resourceDir().c_str());
    const QString script = QDir(resources).filePath(QStringLiteral("build_arena.py"));
    if (!QFileInfo(script).isFile())
        return QStringLiteral("The Blender build script is missing: %1").arg(script);

    const QString folder = exportsFolder(historyDir);
    if (!QDir().mkpath(folder))
        return QStringLiteral("Could not create the folder %1.").arg(folder);
    // The seed is reduced by exportSeed, and the uppercase UUID keeps names unique between exports
    // of the same seed, for example export-42-<UUID>.
    const QString name = QStringLiteral("export-%1-%2")
                             .arg(exportSeed(layout))
                             .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const QString base = QDir(folder).filePath(name);
    const QString layoutFile = base + QStringLiteral(".json");
    const QString logFile = base + QStringLiteral(".log");
    if (QString failure = writeLayoutFile(layout, layoutFile); !failure.isEmpty())
        return failure;
    if (QString failure = createEmptyFile(logFile); !failure.isEmpty())
        return failure;
    // Set only after both files exist, so a refused start leaves the previous job's paths in
    // place.
    basePath_ = base;

    process_ = new QProcess(this);
    process_->setProgram(blender);
    process_->setArguments(
        blenderArguments(script, layoutFile, base, QDir(resources).filePath(QStringLiteral("materials"))));
    // Blender gets no input to wait on; its standard output and error are both appended to the
    // same log.
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setStandardOutputFile(logFile, QIODevice::Append);
    process_->setStandardErrorFile(logFile, QIODevice::Append);
    connect(process_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        processFinished(exitCode, status == QProcess::CrashExit);
    });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failure to start is handled here; crashes and nonzero exits arrive through
        // finished.
        if (error == QProcess::FailedToStart)
            launchFailed(process_->errorString());
    });

    // Sent before launching, so a launch that fails at once is followed by runningChanged(false)
    // from end().
    emit runningChanged(true);
    emit statusChanged(QString::fromUtf8(kBuildingStatus));
    launchError_.clear();
    // starting_ tells launchFailed that the error arrived inside process_->start(), so the message
    // is kept for start() to return instead of being signalled.
    starting_ = true;
    process_->start();
    starting_ = false;
    if (!launchError_.isEmpty()) {
        end();
        return launchError_;
    }
    return {};
}

void BlenderJob::launchFailed(const QString& description) {
    if (starting_) {
        // An empty description is replaced by a general message.
        launchError_ = description.isEmpty() ? QStringLiteral("Blender could not be started.") : description;
        return;
    }
    // Reported after start() returned: the process never ran, so no finished signal follows.
    end();
    // Both signals follow end(), so running() is already false for their slots.
    emit failed(description.isEmpty() ? QStringLiteral("Blender could not be started.") : description);
    emit finished(false);
}

void BlenderJob::processFinished(int exitCode, bool crashed) {
    // end() comes first, so a slot connected to the signals below sees no job running and may
    // start another.
    end();
    if (exitCode == 0 && !crashed) {
        emit statusChanged(QString::fromUtf8(kExportedStatus));
        // The opener may be empty when setOpener was given an empty function.
        if (opener_)
            opener_(basePath_);
        emit finished(true);
        return;
    }
    // Only the log's file name is shown, for example "Blender export failed. Log:
    // export-42-<UUID>.log".
    emit failed(QString::fromUtf8(kExportFailedPrefix) + QFileInfo(logPath()).fileName());
    emit finished(false);
}

void BlenderJob::end() {
    if (!process_)
        return;
    // Removes the job's lambdas so that no later signal from the process reaches this job again;
    // deleteLater because end() may run inside one of the process's own signals.
    process_->disconnect(this);
    process_->deleteLater();
    process_ = nullptr;
    emit runningChanged(false);
}

} // namespace arena
