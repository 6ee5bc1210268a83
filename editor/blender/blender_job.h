#pragma once

// "Export Blender + GLB": hands the current layout to a headless Blender that runs the build
// script from the resource folder, and reports the outcome without blocking the event loop.
//
// Use from the editor (one job for the editor's lifetime, on the main thread):
//
//     connect(&job, &BlenderJob::runningChanged, this, [this](bool running) {
//         exportButton->setEnabled(!running);
//     });
//     connect(&job, &BlenderJob::statusChanged, status, &QLabel::setText);
//     connect(&job, &BlenderJob::failed, this, &ArenaApp::error);
//
//     void ArenaApp::exportBlender() {
//         if (const QString refused = job.start(layout, historyDir); !refused.isEmpty())
//             error(refused);
//     }
//
// start() returns the message to show when it refuses (Blender missing, layout file not written:
// no signal is sent), else an empty string. Just before Blender is launched it sends
// runningChanged(true) and statusChanged(kBuildingStatus). A launch that fails at once sends
// runningChanged(false) and start() returns its description. Otherwise, when the process ends or
// turns out not to have started (on the main thread): runningChanged(false), then either
// statusChanged(kExportedStatus) and the output folder opened, or failed(message); last finished(ok).

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

class QProcess;

namespace arena {

inline constexpr const char* kBuildingStatus = "Building scene and reusable assets in headless Blender\u2026";
inline constexpr const char* kExportedStatus = "Exported arena.blend, arena.glb, and asset kit";
inline constexpr const char* kBlenderMissingMessage =
    "Blender was not found. Install Blender or set ARENA_BLENDER.";
inline constexpr const char* kExportFailedPrefix = "Blender export failed. Log: ";

// The Blender executable: $ARENA_BLENDER when set (a path, or a name looked up on PATH), else
// "blender" on PATH. Empty when that is not an executable file.
QString findBlender();

// The seed as it may appear in an export's file name. The layout may come from an opened file or a
// room server, so only an unsigned 32-bit integer counts; anything else (text, negative, fractional,
// too large, missing) is 0, which keeps the name inside the exports folder.
std::uint32_t exportSeed(const nlohmann::json& layout);

// The script's arguments after the executable, one list element per argument.
QStringList blenderArguments(const QString& script, const QString& layoutFile, const QString& basePath,
                             const QString& textureDir);

class BlenderJob : public QObject {
    Q_OBJECT
public:
    // Opens the output folder once an export succeeded; tests replace it.
    using Opener = std::function<void(const QString& folder)>;

    explicit BlenderJob(QObject* parent = nullptr);
    ~BlenderJob() override;

    // The default opener shows the folder in the desktop's file browser.
    void setOpener(Opener opener);

    // Starts an export of `layout` beside the saved versions folder `historyDir` (its parent
    // receives export-<seed>-<UUID>.json, .log and the output folder export-<seed>-<UUID>).
    // Empty on launch, else the message to show; refused while a job runs.
    QString start(const nlohmann::json& layout, const QString& historyDir);

    bool running() const { return process_ != nullptr; }

    // The last started job's output location B and its log file.
    const QString& basePath() const { return basePath_; }
    QString logPath() const { return basePath_ + QStringLiteral(".log"); }

signals:
    void runningChanged(bool running);
    void statusChanged(const QString& text);
    void failed(const QString& message);
    void finished(bool ok);

private:
    void processFinished(int exitCode, bool crashed);
    void launchFailed(const QString& description);
    void end(); // drops the process and reports idle

    QProcess* process_ = nullptr;
    QString basePath_;
    QString launchError_; // a launch failure met while start() still runs
    bool starting_ = false;
    Opener opener_;
};

} // namespace arena
