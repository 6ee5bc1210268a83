#pragma once

// Shared pieces of the Blender export tests: a sandboxed home and data folder whose paths hold
// spaces, a fake Blender, and a runner that drives one job through the event loop.

#include "editor/blender/blender_job.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace arena::test {

// The environment the test process started with: the real Blender, node and npm are found there.
inline const QProcessEnvironment& originalEnvironment() {
    static const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    return env;
}

inline void ensureApp() {
    originalEnvironment();
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "blender_export_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

inline std::string readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

inline bool writeText(const QString& path, const QByteArray& text, bool executable = false) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return true;
}

// HOME and the XDG folders point into a temporary folder; every path below it holds a space.
class Sandbox {
public:
    Sandbox() {
        ensureApp();
        const QString base = root.path();
        qputenv("HOME", QFile::encodeName(base + "/home"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(base + "/data home"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(base + "/config home"));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(base + "/cache home"));
        qputenv("PATH", originalEnvironment().value("PATH").toLocal8Bit());
        qunsetenv("ARENA_RESOURCES");
        qunsetenv("ARENA_BLENDER");
        historyDir = base + "/data home/Orvex Ruvir/history";
        exportsDir = base + "/data home/Orvex Ruvir";
    }

    QString path(const QString& relative) const { return root.path() + "/" + relative; }

    // A resource folder under a path with spaces: the real script and maps, or a stand-in script.
    QString makeResources(bool realScript) {
        const QString dir = path("res ources");
        QDir().mkpath(dir + "/materials");
        if (realScript) {
            const QString source = QStringLiteral(ARENA_SOURCE_DIR "/resources");
            QFile::copy(source + "/build_arena.py", dir + "/build_arena.py");
            for (const QString& name : QDir(source + "/materials").entryList(QDir::Files))
                QFile::copy(source + "/materials/" + name, dir + "/materials/" + name);
        } else {
            writeText(dir + "/build_arena.py", "raise SystemExit(1)\n");
        }
        qputenv("ARENA_RESOURCES", QFile::encodeName(dir));
        return dir;
    }

    // A stand-in Blender: records its arguments NUL-separated beside itself, prints to both
    // streams, optionally sleeps, and exits with the given status.
    QString makeFakeBlender(int exitCode, int sleepSeconds = 0) {
        const QString file = path("fake bin/blender");
        const QByteArray script = "#!/bin/sh\n"
                                  "printf '%s\\0' \"$@\" > \"$0.args\"\n"
                                  "echo 'fake blender on stdout'\n"
                                  "echo 'fake blender on stderr' >&2\n" +
                                  (sleepSeconds ? "sleep " + QByteArray::number(sleepSeconds) + "\n" : "") +
                                  "exit " + QByteArray::number(exitCode) + "\n";
        writeText(file, script, true);
        qputenv("ARENA_BLENDER", QFile::encodeName(file));
        return file;
    }

    QTemporaryDir root{QDir::tempPath() + "/arena blender-XXXXXX"};
    QString historyDir;
    QString exportsDir;
};

// Everything one job reported, in order.
struct JobRun {
    QString refused; // start()'s message
    QList<bool> running;
    QStringList statuses;
    QStringList failures;
    QStringList opened;
    QList<bool> finished;
    bool runningAfter = false;
    QString basePath;
};

inline JobRun runJob(const nlohmann::json& layout, const QString& historyDir, int timeoutMs = 60000) {
    JobRun run;
    BlenderJob job;
    job.setOpener([&](const QString& folder) { run.opened << folder; });
    QObject::connect(&job, &BlenderJob::runningChanged, [&](bool value) { run.running << value; });
    QObject::connect(&job, &BlenderJob::statusChanged, [&](const QString& text) { run.statuses << text; });
    QObject::connect(&job, &BlenderJob::failed, [&](const QString& text) { run.failures << text; });
    QObject::connect(&job, &BlenderJob::finished, [&](bool ok) { run.finished << ok; });
    QSignalSpy done(&job, &BlenderJob::finished);
    run.refused = job.start(layout, historyDir);
    if (run.refused.isEmpty() && done.isEmpty())
        done.wait(timeoutMs);
    run.runningAfter = job.running();
    run.basePath = job.basePath();
    return run;
}

} // namespace arena::test
