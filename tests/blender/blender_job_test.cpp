// The export job with a stand-in Blender: invocation, file names, outcomes and refusals.
#include "blender_test_support.h"
#include "generator/layout.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

namespace arena::test {
namespace {

// Parsed once on first use; each call returns a copy that callers may modify.
nlohmann::json defaultLayout() {
    static const nlohmann::json layout = nlohmann::json::parse(build(Params{}));
    return layout;
}

// The fake Blender stores its arguments NUL-separated in <path>.args. The trailing NUL leaves an
// empty last element, which is dropped: "a\0b\0" splits to a, b and "", which becomes a, b.
QStringList recordedArguments(const QString& fakeBlender) {
    const std::string data = readText(fakeBlender + ".args");
    QStringList args = QString::fromStdString(data).split(QChar(u'\0'));
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}

// An export's base name is "export-", the seed in decimal, and an uppercase hyphenated UUID. Group
// 1 captures the seed.
const QRegularExpression
    kUuidName(QStringLiteral("^export-(\\d+)-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

// The expected list holds twelve entries. Every path is a separate argument, so spaces in sandbox
// paths stay intact.
TEST(BlenderJob, LaunchesTwelveSeparateArgumentsAndReportsSuccess) {
    Sandbox box;
    const QString resources = box.makeResources(false);
    const QString blender = box.makeFakeBlender(0);

    const JobRun run = runJob(defaultLayout(), box.historyDir);
    ASSERT_TRUE(run.refused.isEmpty()) << run.refused.toStdString();
    EXPECT_EQ(run.running, (QList<bool>{true, false}));
    EXPECT_EQ(run.statuses, (QStringList{kBuildingStatus, kExportedStatus}));
    EXPECT_TRUE(run.failures.isEmpty());
    EXPECT_EQ(run.finished, QList<bool>{true});
    EXPECT_FALSE(run.runningAfter);
    EXPECT_EQ(run.opened, QStringList{run.basePath});

    const QFileInfo base(run.basePath);
    EXPECT_EQ(base.path(), box.exportsDir);
    const auto name = kUuidName.match(base.fileName());
    ASSERT_TRUE(name.hasMatch()) << base.fileName().toStdString();
    EXPECT_EQ(name.captured(1), QStringLiteral("20260910"));

    const QString layoutFile = run.basePath + ".json";
    EXPECT_EQ(recordedArguments(blender),
              (QStringList{"--background", "--python-exit-code", "1", "--python",
                           resources + "/build_arena.py", "--", "--layout", layoutFile, "--output",
                           run.basePath, "--texture-dir", resources + "/materials"}));
    // The layout file must round-trip to the layout that was passed in.
    EXPECT_EQ(nlohmann::json::parse(readText(layoutFile)), defaultLayout());
    const std::string log = readText(run.basePath + ".log");
    // The log must capture both output channels.
    EXPECT_NE(log.find("fake blender on stdout"), std::string::npos) << log;
    EXPECT_NE(log.find("fake blender on stderr"), std::string::npos) << log;

    // A second export of the same layout gets its own files.
    const JobRun again = runJob(defaultLayout(), box.historyDir);
    EXPECT_EQ(again.finished, QList<bool>{true});
    EXPECT_NE(again.basePath, run.basePath);
    EXPECT_TRUE(QFileInfo::exists(run.basePath + ".json"));
    EXPECT_TRUE(QFileInfo::exists(again.basePath + ".json"));
}

// Exit code 3 produces the failure message naming the log. The status never reaches exported,
// finished reports false, nothing is opened, and the layout file stays.
TEST(BlenderJob, NonZeroExitNamesTheLogFile) {
    Sandbox box;
    box.makeResources(false);
    box.makeFakeBlender(3);

    const JobRun run = runJob(defaultLayout(), box.historyDir);
    ASSERT_TRUE(run.refused.isEmpty()) << run.refused.toStdString();
    const QString logName = QFileInfo(run.basePath + ".log").fileName();
    EXPECT_EQ(run.failures, QStringList{"Blender export failed. Log: " + logName});
    EXPECT_EQ(run.statuses, QStringList{kBuildingStatus});
    EXPECT_EQ(run.running, (QList<bool>{true, false}));
    EXPECT_EQ(run.finished, QList<bool>{false});
    EXPECT_TRUE(run.opened.isEmpty());
    EXPECT_NE(readText(run.basePath + ".log").find("fake blender on stderr"), std::string::npos);
    EXPECT_TRUE(QFileInfo::exists(run.basePath + ".json"));
}

// The seed comes from a file or a room server; only an unsigned 32-bit integer reaches the name.
TEST(BlenderJob, SeedEntersTheNameOnlyAsAnUnsigned32BitNumber) {
    Sandbox box;
    box.makeResources(false);
    box.makeFakeBlender(0);
    // Strings never count, even "123". 4294967295 is the largest accepted value and 4294967296
    // falls back to 0. -1 and 1.5 give 0, while 7.0, a whole number, gives 7. Null and an array
    // give 0.
    const struct {
        nlohmann::json seed;
        const char* expected;
    } cases[] = {
        {"../../x", "0"},     {"/etc/passwd", "0"},
        {"123", "0"},         {4294967295u, "4294967295"},
        {4294967296ull, "0"}, {-1, "0"},
        {1.5, "0"},           {7.0, "7"},
        {nullptr, "0"},       {nlohmann::json::array({1}), "0"},
    };
    for (const auto& c : cases) {
        nlohmann::json layout = defaultLayout();
        layout["seed"] = c.seed;
        const JobRun run = runJob(layout, box.historyDir);
        ASSERT_EQ(run.finished, QList<bool>{true}) << c.seed.dump();
        const QFileInfo base(run.basePath);
        EXPECT_EQ(base.path(), box.exportsDir) << c.seed.dump();
        const auto name = kUuidName.match(base.fileName());
        ASSERT_TRUE(name.hasMatch()) << base.fileName().toStdString();
        EXPECT_EQ(name.captured(1), QString::fromLatin1(c.expected)) << c.seed.dump();
    }
    // exportSeed gives 0 for a layout without a seed and for a layout that is not an object.
    nlohmann::json noSeed = defaultLayout();
    noSeed.erase("seed");
    EXPECT_EQ(exportSeed(noSeed), 0u);
    EXPECT_EQ(exportSeed(nlohmann::json::array()), 0u);
    // Nothing was written beside the exports folder or outside the sandbox's data folder.
    EXPECT_EQ(QDir(box.path("data home")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"Orvex Ruvir"});
    // The "../../x" seed created nothing at the path it spells relative to the sandbox.
    EXPECT_FALSE(QFileInfo::exists(box.path("x")));
}

TEST(BlenderJob, MissingBlenderIsRefusedBeforeAnythingIsWritten) {
    Sandbox box;
    box.makeResources(false);
    writeText(box.path("not executable/blender"), "#!/bin/sh\nexit 0\n");
    QDir().mkpath(box.path("empty bin"));
    // Each case points PATH at an empty folder, so the lookup can succeed only through
    // ARENA_BLENDER. The cases cover a missing absolute path, an unknown name, the variable unset,
    // and the variable set to empty.
    const struct {
        const char* arenaBlender; // nullptr: unset
        QString path;
    } cases[] = {
        {"/nonexistent/blender", box.path("empty bin")},
        {"blender-that-does-not-exist", box.path("empty bin")},
        {nullptr, box.path("empty bin")},
        {"", box.path("empty bin")},
    };
    for (const auto& c : cases) {
        if (c.arenaBlender)
            qputenv("ARENA_BLENDER", c.arenaBlender);
        else
            qunsetenv("ARENA_BLENDER");
        qputenv("PATH", QFile::encodeName(c.path));
        const JobRun run = runJob(nlohmann::json::parse(build(Params{})), box.historyDir);
        // A refusal happens before the job starts, so neither running nor status signals are
        // emitted.
        EXPECT_EQ(run.refused, QString::fromUtf8(kBlenderMissingMessage))
            << (c.arenaBlender ? c.arenaBlender : "unset");
        EXPECT_TRUE(run.running.isEmpty());
        EXPECT_TRUE(run.statuses.isEmpty());
        EXPECT_FALSE(run.runningAfter);
    }
    // A file that exists but lacks the executable bit is refused like a missing one, and the
    // exports folder is never created.
    qputenv("ARENA_BLENDER", QFile::encodeName(box.path("not executable/blender")));
    EXPECT_EQ(runJob(defaultLayout(), box.historyDir).refused, QString::fromUtf8(kBlenderMissingMessage));
    EXPECT_FALSE(QFileInfo::exists(box.exportsDir));

    // Found on PATH when ARENA_BLENDER is unset.
    const QString fake = box.makeFakeBlender(0);
    qunsetenv("ARENA_BLENDER");
    // With ARENA_BLENDER unset, PATH alone leads to the fake, and findBlender returns its full
    // path.
    qputenv("PATH", QFile::encodeName(QFileInfo(fake).path()));
    EXPECT_EQ(findBlender(), fake);
    EXPECT_EQ(runJob(defaultLayout(), box.historyDir).finished, QList<bool>{true});
}

TEST(BlenderJob, LaunchFailureLeavesTheJobIdleAndReady) {
    Sandbox box;
    box.makeResources(false);
    // Executable bit, but no format the kernel can run.
    const QString broken = box.path("broken bin/blender");
    writeText(broken, QByteArray("\x01\x02 not a program\n"), true);
    qputenv("ARENA_BLENDER", QFile::encodeName(broken));

    const JobRun run = runJob(defaultLayout(), box.historyDir);
    // Reported once: by start() when the launch fails at once, else through failed().
    EXPECT_NE(run.refused.isEmpty(), run.failures.isEmpty()) << run.refused.toStdString();
    EXPECT_EQ(run.running, (QList<bool>{true, false}));
    EXPECT_FALSE(run.runningAfter);
    EXPECT_TRUE(run.opened.isEmpty());

    // After the failed launch, the same sandbox with a working fake must export successfully.
    box.makeFakeBlender(0);
    EXPECT_EQ(runJob(defaultLayout(), box.historyDir).finished, QList<bool>{true});
}

TEST(BlenderJob, RefusesWhenTheLayoutFileCannotBeWritten) {
    Sandbox box;
    box.makeResources(false);
    box.makeFakeBlender(0);
    // A plain file named blocked prevents any folder from being made beneath it.
    writeText(box.path("blocked"), "a file where the exports folder should be\n");
    const JobRun run = runJob(defaultLayout(), box.path("blocked/history"));
    EXPECT_FALSE(run.refused.isEmpty());
    EXPECT_TRUE(run.running.isEmpty());
    // Blender was never launched, because the fake records its arguments on every run and no .args
    // file exists.
    EXPECT_FALSE(QFileInfo::exists(box.path("fake bin/blender.args")));
}

TEST(BlenderJob, OneJobAtATime) {
    Sandbox box;
    box.makeResources(false);
    box.makeFakeBlender(0, 1);
    BlenderJob job;
    job.setOpener([](const QString&) {});
    QSignalSpy done(&job, &BlenderJob::finished);
    ASSERT_TRUE(job.start(defaultLayout(), box.historyDir).isEmpty());
    EXPECT_TRUE(job.running());
    const QString first = job.basePath();
    // A second start while running returns a non-empty message and keeps the first job's base
    // path.
    EXPECT_FALSE(job.start(defaultLayout(), box.historyDir).isEmpty());
    EXPECT_EQ(job.basePath(), first);
    ASSERT_TRUE(done.wait(30000));
    EXPECT_FALSE(job.running());
    // Once finished has been emitted, the job accepts a new start.
    EXPECT_TRUE(job.start(defaultLayout(), box.historyDir).isEmpty());
    ASSERT_TRUE(done.wait(30000));
}

// Quitting the editor mid-export ends the job, not Blender: its files and log still appear.
TEST(BlenderJob, BlenderOutlivesAJobEndedMidExport) {
    Sandbox box;
    box.makeResources(false);
    const QString blender = box.path("fake bin/blender");
    // Argument 10 is the output location.
    writeText(blender,
              "#!/bin/sh\n"
              "sleep 1\n"
              "mkdir -p \"${10}\" && echo glb > \"${10}/arena.glb\"\n"
              "echo 'finished writing'\n",
              true);
    qputenv("ARENA_BLENDER", QFile::encodeName(blender));
    QString base;
    {
        // The job lives only inside this block; leaving the block destroys it mid-export.
        BlenderJob job;
        job.setOpener([](const QString&) {});
        ASSERT_TRUE(job.start(defaultLayout(), box.historyDir).isEmpty());
        base = job.basePath();
    }
    EXPECT_FALSE(QFileInfo::exists(base + "/arena.glb")); // still running when the job was gone
    // The GLB must still appear after the job is gone, within 30 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(base + "/arena.glb"); }, 30000));
    // The log must also gain the script's last line, written after the job no longer exists.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return readText(base + ".log").find("finished writing") != std::string::npos; }, 30000));
}

} // namespace
} // namespace arena::test
