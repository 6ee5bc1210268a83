/*
 * Runs the built editor as a child process with its batch switches, then checks the files it
 * leaves, its exit status and what it printed on standard error. runEditor gives every run its own
 * per-user folders inside the fixture's temporary home, can add environment variables, and
 * resolves relative output folders against a working folder. Each BatchModes test gets a fresh
 * home and work folder, so no run sees files from another. The cases cover replacing earlier
 * images, the export switch winning over the visual check, rendering failures, and an output
 * folder that cannot be made.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// status stays -1 when the editor crashed or was killed after the timeout; finished is false only
// on the timeout.
struct EditorRun {
    int status = -1;
    bool finished = false;
    QString errors;
};

// The editor with a command line, its per-user folders in `home`, on the display of the test.
EditorRun runEditor(const QTemporaryDir& home, const QStringList& arguments, const QString& workingDir,
                    const QMap<QString, QString>& extraEnvironment = {}) {
    QProcess process;
    // Starting from the test's own environment keeps the display the test runs on reachable by the
    // child.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = extraEnvironment.begin(); it != extraEnvironment.end(); ++it)
        environment.insert(it.key(), it.value());
    // The extra variables go in first, so HOME and the XDG folders below always override any of
    // the same name.
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDir);
    process.start(QStringLiteral(ORVEX_RUVIR), arguments);
    EditorRun run;
    // 600'000 ms is ten minutes, a ceiling for a slow render rather than an expected duration.
    run.finished = process.waitForFinished(600'000);
    if (!run.finished)
        process.kill();
    // A killed or crashed editor has a CrashExit status, so its exit code is not trusted and -1 is
    // kept instead.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// An image with something in it: not one flat colour.
bool hasContent(const QImage& image) {
    // Samples a grid every 37 rows and 41 columns: for 1600 by 1000 that is 28 rows by 40 columns,
    // 1120 pixels. A difference that falls between samples is not seen.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 37)
        for (int x = 0; x < image.width(); x += 41)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// QTemporaryDir members are made fresh for each test and removed with their contents when it ends.
class BatchModes : public ::testing::Test {
protected:
    QTemporaryDir home;
    QTemporaryDir work;
};

TEST_F(BatchModes, VisualCheckReplacesEarlierImages) {
    const QString folder = work.filePath(QStringLiteral("shots"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The stale files hold five bytes that are not a PNG, so each later load only succeeds if the
    // editor wrote a real image over the file.
    for (int i = 0; i < 3; ++i) {
        QFile stale(QDir(folder).filePath(QStringLiteral("arena-interior-%1.png").arg(i)));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("stale");
    }
    const EditorRun run = runEditor(home, {QStringLiteral("--visual-check"), folder}, work.path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0) << run.errors.toStdString();
    for (int i = 0; i < 3; ++i) {
        const QImage image(QDir(folder).filePath(QStringLiteral("arena-interior-%1.png").arg(i)));
        // A stale file fails to load as an image and so fails this size check.
        EXPECT_EQ(image.size(), QSize(1600, 1000)) << i;
        EXPECT_TRUE(hasContent(image)) << i;
    }
    // Exactly three files means nothing besides the three images remains, temporary files
    // included.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 3) << "no temporary files left behind";
}

// The visual check's folder is the relative "shots", resolved against the working folder, which is
// what the last check looks for.
TEST_F(BatchModes, ExportRuntimeCreatesItsFolderAndWinsOverVisualCheck) {
    const QString folder = work.filePath(QStringLiteral("deep/new/runtime"));
    const EditorRun run = runEditor(home,
                                    {QStringLiteral("--visual-check"), QStringLiteral("shots"),
                                     QStringLiteral("--export-runtime"), folder},
                                    work.path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(QStringLiteral("Exported "))) << run.errors.toStdString();
    QFile description(QDir(folder).filePath(QStringLiteral("scene.json")));
    ASSERT_TRUE(description.open(QIODevice::ReadOnly));
    const nlohmann::json scene = nlohmann::json::parse(description.readAll().toStdString());
    const auto vertices = scene.at("vertices").get<std::uint64_t>();
    EXPECT_GT(vertices, 0u);
    // scene.bin must hold 32 bytes per vertex named in scene.json; 1000 vertices would mean a file
    // of 32000 bytes.
    EXPECT_EQ(std::uint64_t(QFileInfo(QDir(folder).filePath(QStringLiteral("scene.bin"))).size()),
              32 * vertices);
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("shots")))) << "only the export runs";
}

// A renderer that cannot draw fails the reference images with its reason: an OpenGL older than
// 3.3 (Mesa told to offer only 2.1), or a shader that does not compile.
TEST_F(BatchModes, ARenderingFailureFailsTheVisualCheckWithItsReason) {
    // A shader folder whose gbuffer.frag starts with a version line but then holds no valid GLSL;
    // only the second case points the editor at it.
    const QString shaders = work.filePath(QStringLiteral("shaders"));
    ASSERT_TRUE(QDir().mkpath(shaders));
    QFile broken(QDir(shaders).filePath(QStringLiteral("gbuffer.frag")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("#version 330 core\nthis is not GLSL\n");
    broken.close();
    struct Case {
        QString variable, value, reason;
    };
    const Case cases[] = {
        {QStringLiteral("MESA_GL_VERSION_OVERRIDE"), QStringLiteral("2.1"), QStringLiteral("OpenGL 3.3")},
        {QStringLiteral("ARENA_SHADER_DIR"), shaders, QStringLiteral("gbuffer.frag does not compile")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable.toStdString());
        // Each case writes into a folder named after its variable, so the cases never share an
        // output folder.
        const QString folder = work.filePath(c.variable);
        const EditorRun run =
            runEditor(home, {QStringLiteral("--visual-check"), folder}, work.path(), {{c.variable, c.value}});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.errors.contains(QStringLiteral("Wrote 0 of 3 reference images")))
            << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(c.reason)) << run.errors.toStdString();
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    }
}

TEST_F(BatchModes, AFolderThatCannotBeMadeFailsTheRun) {
    // An empty plain file named "file" makes "file/under" impossible to create, since its parent
    // is not a folder.
    QFile blocker(work.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const EditorRun run = runEditor(
        home, {QStringLiteral("--export-runtime"), work.filePath(QStringLiteral("file/under"))}, work.path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 1);
    // Only a non-empty reason is required, not its wording.
    EXPECT_FALSE(run.errors.trimmed().isEmpty());
}

} // namespace
