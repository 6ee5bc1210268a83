#include "editor/blender/blender_job.h"
#include "editor_fixture.h"

#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace arena::test {
namespace {

// The export button drives the Blender job: disabled while Blender runs, the job's statuses and
// failures in the status line, enabled again afterwards.
class BlenderButtonTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        // A resource folder with a script, and a stand-in Blender that fails after a moment.
        QDir().mkpath(tools.filePath(QStringLiteral("res/materials")));
        writeFile(tools.filePath(QStringLiteral("res/build_arena.py")), "raise SystemExit(1)\n");
        writeFile(tools.filePath(QStringLiteral("blender")),
                  "#!/bin/sh\necho 'stand-in blender'\nsleep 1\nexit 3\n");
        // setPermissions replaces every permission bit, leaving the owner able to read, write and
        // run the script.
        QFile::setPermissions(tools.filePath(QStringLiteral("blender")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("ARENA_RESOURCES", QFile::encodeName(tools.filePath(QStringLiteral("res"))));
    }
    void TearDown() override {
        qunsetenv("ARENA_RESOURCES");
        qunsetenv("ARENA_BLENDER");
    }

    // A failing ASSERT_TRUE returns from this helper only; the test itself carries on.
    static void writeFile(const QString& path, const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QTemporaryDir tools;
};

TEST_F(BlenderButtonTest, ButtonIsDisabledWhileBlenderRunsAndTheFailureNamesTheLog) {
    qputenv("ARENA_BLENDER", QFile::encodeName(tools.filePath(QStringLiteral("blender"))));
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    QPushButton* button = buttonTitled(QStringLiteral("Export Blender + GLB"));
    ASSERT_NE(button, nullptr);

    QTest::mouseClick(button, Qt::LeftButton);
    // The editor's one job, made by the first export.
    const auto* job = editor.findChild<BlenderJob*>();
    ASSERT_NE(job, nullptr);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(ui.status->text(), QString::fromUtf8(kBuildingStatus));

    QSignalSpy finished(job, &BlenderJob::finished);
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(button->isEnabled());
    const QString log = QFileInfo(job->logPath()).fileName();
    EXPECT_EQ(ui.status->text(), QString::fromUtf8(kExportFailedPrefix) + log);
    EXPECT_TRUE(log.startsWith(QStringLiteral("export-20260910-")));
    QFile logFile(job->logPath());
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(logFile.readAll().contains("stand-in blender"));
}

TEST_F(BlenderButtonTest, MissingBlenderIsReportedAndTheButtonStaysEnabled) {
    qputenv("ARENA_BLENDER", QFile::encodeName(tools.filePath(QStringLiteral("no such blender"))));
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    QPushButton* button = buttonTitled(QStringLiteral("Export Blender + GLB"));
    ASSERT_NE(button, nullptr);

    QTest::mouseClick(button, Qt::LeftButton);
    // With no program at the path the job never starts, so the button is enabled again at once
    // without waiting.
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(ui.status->text(), QString::fromUtf8(kBlenderMissingMessage));
}

} // namespace
} // namespace arena::test
