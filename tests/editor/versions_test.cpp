/*
 * Tests the editor's version history: which files in the history folder are listed and in what
 * order, how versions are written, how they are restored or opened, and how a failed save is
 * reported. The EditorTest cases drive ArenaApp. start() returns an editor whose startup layout is
 * already saved as entry 0. Files are then planted with writeFile, and refreshHistory() or
 * parametersChanged() rebuilds the list, which titles() reads back from the pop-up. The
 * VersionStore cases work without the editor and check the listing cache and copyLegacyVersions
 * directly.
 */
#include "editor/double_slider.h"
#include "editor/version_store.h"
#include "editor_fixture.h"
#include "generator/layout.h"
#include "generator/layout_document.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <QWheelEvent>
#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace arena::test {
namespace {

// Tests compare this whole status line after every successful restore or open, so any change to
// the editor's wording must be made here too.
const QString kRestored =
    QStringLiteral("Restored saved geometry  ·  Apply seed to regenerate with the current generator");

// The ofstream temporary closes at the end of its statement, so the bytes are on disk before the
// time is changed. A non-zero ageSeconds moves the modification time that many seconds into the
// past, which sets the newest-first order. An ASSERT failure here leaves only this helper, not the
// calling test.
void writeFile(const QString& path, const std::string& bytes, qint64 ageSeconds = 0) {
    std::ofstream(QFile::encodeName(path).toStdString(), std::ios::binary) << bytes;
    if (ageSeconds) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                         QFileDevice::FileModificationTime);
    }
}

// A missing or unreadable file gives an empty string, because the failed stream yields no
// characters.
std::string readFile(const QString& path) {
    std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Formats a file's modification time the same way the version labels show it, so expected labels
// can be built without fixed times.
QString when(const QString& path) {
    return QLocale::system().toString(QFileInfo(path).lastModified(), QStringLiteral("MMM d, HH:mm:ss"));
}

// Returns the pop-up's item texts in display order, which is the order the list was built in.
QStringList titles(const ArenaApp& editor) {
    QStringList list;
    const QComboBox* popup = editor.controls().history;
    for (int i = 0; i < popup->count(); ++i)
        list << popup->itemText(i);
    return list;
}

TEST_F(EditorTest, VersionsAreListedNewestFirstAndNonLayoutsTakeNoNumber) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    const QDir dir(historyDir());
    const QString generated = editor.historyPaths().value(0);
    // With the ages set here, newest first is: generated (now), 22-B (50 s), nothing (70 s), text
    // (80 s), then 11-A (100 s). That is the order expected below.
    writeFile(dir.filePath("11-A.json"), R"({"seed":11})", 100);
    // Only the top-level seed names the version; the nested seed 5 does not.
    writeFile(dir.filePath("22-B.json"), R"({"seed":22,"x":[1,{"seed":5}]})", 50);
    writeFile(dir.filePath("nothing.json"), R"({"a":1})", 70);
    writeFile(dir.filePath("text.json"), R"({"seed":"abc"})", 80);
    // Each of these is left out.
    writeFile(dir.filePath("33-C.JSON"), R"({"seed":33})", 10);
    writeFile(dir.filePath("44-D.txt"), R"({"seed":44})", 10);
    writeFile(dir.filePath("array.json"), "[1,2]", 10);
    writeFile(dir.filePath("number.json"), "7", 10);
    writeFile(dir.filePath("corrupt.json"), R"({"seed": 5)", 10);
    writeFile(dir.filePath("latin1.json"), "{\"seed\":\"\xe9t\xe9\"}", 10);
    writeFile(dir.filePath("empty.json"), "", 10);
    writeFile(dir.filePath(".json"), R"({"seed":1})", 10);
    // A FIFO with a layout name must be skipped, not opened: opening it for reading would block
    // while no writer exists.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo.json")).constData(), 0644), 0);
    ASSERT_TRUE(dir.mkdir("folder.json"));
    {
        // The file begins with a valid object, and resize_file pads it with zero bytes to one past
        // kMaxLayoutBytes, so only the size limit keeps it out.
        std::ofstream huge(QFile::encodeName(dir.filePath("huge.json")).toStdString());
        huge << "{\"seed\":9}";
    }
    std::filesystem::resize_file(QFile::encodeName(dir.filePath("huge.json")).toStdString(),
                                 kMaxLayoutBytes + 1);

    editor.refreshHistory();
    // Each label is seed, time and position from 1. A missing seed shows as a dash and a string
    // seed shows as its text.
    const QStringList expected = {
        "20260910  ·  " + when(generated) + "  ·  1",
        "22  ·  " + when(dir.filePath("22-B.json")) + "  ·  2",
        "—  ·  " + when(dir.filePath("nothing.json")) + "  ·  3",
        "abc  ·  " + when(dir.filePath("text.json")) + "  ·  4",
        "11  ·  " + when(dir.filePath("11-A.json")) + "  ·  5",
    };
    EXPECT_EQ(titles(editor), expected);
    ASSERT_EQ(editor.historyPaths().size(), 5);
    EXPECT_EQ(editor.historyPaths()[0], generated);
    EXPECT_EQ(editor.historyPaths()[4], dir.filePath("11-A.json"));
    // Rebuilding the list leaves the newest entry selected.
    EXPECT_EQ(ui.history->currentIndex(), 0);

    // A changed file is read again, a removed one disappears, a new generation becomes entry 1.
    writeFile(dir.filePath("11-A.json"), R"({"seed":99})", 20);
    ASSERT_TRUE(QFile::remove(dir.filePath("22-B.json")));
    // Generating saves a new version and rescans. The deleted 22-B is dropped, and 11-A, now 20 s
    // old, moves ahead of nothing (70 s) and text (80 s) to position 3, so the count stays 5.
    editor.parametersChanged();
    const QStringList after = titles(editor);
    ASSERT_EQ(after.size(), 5);
    EXPECT_TRUE(after[0].startsWith("20260910  ·  ") && after[0].endsWith("  ·  1"));
    EXPECT_NE(editor.historyPaths()[0], generated);
    EXPECT_EQ(after[1], "20260910  ·  " + when(generated) + "  ·  2");
    EXPECT_EQ(after[2], "99  ·  " + when(dir.filePath("11-A.json")) + "  ·  3");
}

TEST_F(EditorTest, VersionFilesArePrettySortedAndReadBack) {
    ArenaApp& editor = start();
    editor.parametersChanged();
    ASSERT_EQ(editor.historyPaths().size(), 2);
    // Each file name is the seed followed by an uppercase UUID in 8-4-4-4-12 groups, so two saves
    // with the same seed never share a name.
    const QRegularExpression name(
        "^20260910-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.json$");
    const QString first = QFileInfo(editor.historyPaths()[0]).fileName();
    const QString second = QFileInfo(editor.historyPaths()[1]).fileName();
    EXPECT_TRUE(name.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(name.match(second).hasMatch()) << second.toStdString();
    EXPECT_NE(first, second);

    const std::string text = readFile(editor.historyPaths()[0]);
    // Versions are indented by four spaces, and keys come out in sorted order, as the two
    // comparisons below show.
    EXPECT_NE(text.find("\n    \"assets\": ["), std::string::npos);
    EXPECT_LT(text.find("\"assets\""), text.find("\"constraints\""));
    EXPECT_LT(text.find("\"schema_version\""), text.find("\"seed\""));
    const LayoutRead read = readLayoutText(text);
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.document, editor.layout()); // every number reads back as the same double
    // The startup layout is the one built from default Params.
    EXPECT_EQ(editor.layout(), nlohmann::json::parse(build(Params{})));
}

TEST_F(EditorTest, RestoreInstallsTheVersionWithoutSavingAndRefusesBadOnes) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    const QDir dir(historyDir());
    const nlohmann::json saved = nlohmann::json::parse(layoutText(123, 50, 30, 0.5, 0.2));
    writeFile(dir.filePath("123-X.json"), saved.dump(4), 30);
    // This file is a JSON object but carries schema_version 3, so restoring it must fail.
    writeFile(dir.filePath("bad-X.json"), R"({"schema_version":3,"props":[],"assets":[]})", 60);
    editor.refreshHistory();
    ASSERT_EQ(editor.historyPaths().size(), 3);
    ASSERT_EQ(editor.historyPaths()[1], dir.filePath("123-X.json"));

    ui.history->setCurrentIndex(1);
    // Emitting activated stands in for a user's pick. Setting the index alone restores nothing, as
    // the next test shows.
    emit ui.history->activated(1);
    EXPECT_EQ(editor.layout(), saved);
    EXPECT_EQ(ui.seedField->text(), QStringLiteral("123"));
    EXPECT_EQ(ui.widthSlider->value(), 50);
    EXPECT_EQ(ui.depthSlider->value(), 30);
    EXPECT_EQ(ui.densitySlider->value(), 0.5);
    EXPECT_EQ(ui.wearSlider->value(), 0.2);
    // Labels pad the name and value to a fixed width, and wear 0.2 is shown as 20%.
    EXPECT_EQ(ui.widthLabel->text(), QStringLiteral("Width                                      50 m"));
    EXPECT_EQ(ui.wearLabel->text(), QStringLiteral("Surface wear                           20%"));
    EXPECT_TRUE(ui.stats->text().contains(QStringLiteral("50 × 30 m")));
    EXPECT_EQ(ui.status->text(), kRestored);
    // Restoring installs the version without writing a new file, so the count stays 3.
    EXPECT_EQ(versionFiles(), 3);

    ui.history->setCurrentIndex(2);
    // restore() reads the currently selected entry; a rejected file sets the schema message and
    // keeps the installed layout and seed.
    editor.restore();
    EXPECT_EQ(ui.status->text(), QStringLiteral("Choose an Orvex schema 2 layout JSON."));
    EXPECT_EQ(editor.layout(), saved);
    EXPECT_EQ(ui.seedField->text(), QStringLiteral("123"));

    ui.history->setCurrentIndex(-1);
    // The status is cleared first, so the check below proves that restoring with nothing selected
    // sets no message at all.
    editor.error(QString()); // a blank status line
    editor.restore();
    EXPECT_EQ(ui.status->text(), QString());
    EXPECT_EQ(editor.layout(), saved);
}

TEST_F(EditorTest, OnlyAPickFromTheOpenListRestoresAVersion) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    const QDir dir(historyDir());
    const nlohmann::json older = nlohmann::json::parse(layoutText(123, 50, 30, 0.5, 0.2));
    writeFile(dir.filePath("123-X.json"), older.dump(4), 30);
    editor.refreshHistory();
    ASSERT_EQ(editor.historyPaths().size(), 2);
    const nlohmann::json current = editor.layout();
    QComboBox* popup = ui.history;
    popup->setFocus();

    // Wheel notches, arrow keys and typing over the closed pop-up restore nothing.
    const QPointF centre(popup->width() / 2.0, popup->height() / 2.0);
    // 120 is one standard wheel notch. Notches sent to the closed pop-up must neither move its
    // index nor restore anything.
    for (const int delta : {-120, -120, 120, -120}) {
        QWheelEvent wheel(centre, popup->mapToGlobal(centre), {}, QPoint(0, delta), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(popup, &wheel);
    }
    EXPECT_EQ(popup->currentIndex(), 0);
    EXPECT_EQ(editor.layout(), current);
    QTest::keyClick(popup, Qt::Key_Down);
    // A typed character over the closed pop-up must not select an entry either.
    QTest::keyClick(popup, Qt::Key_1);
    EXPECT_EQ(popup->currentIndex(), 0);
    EXPECT_EQ(editor.layout(), current);

    // The arrow opened the list; Return on its second row restores that version.
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->view()->isVisible(); }, 5000));
    QTest::keyClick(popup->view(), Qt::Key_Down);
    QTest::keyClick(popup->view(), Qt::Key_Return);
    EXPECT_EQ(popup->currentIndex(), 1);
    EXPECT_EQ(editor.layout(), older);
    EXPECT_EQ(ui.status->text(), kRestored);
}

TEST_F(EditorTest, OpenLayoutInstallsAnyFileAndReportsTheReadersMessages) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    // The file lives outside the history folder, to show that opening takes any path.
    QTemporaryDir elsewhere;
    const QString good = elsewhere.filePath("mine.layout");
    writeFile(good, layoutText(77, 30, 20, 0, 1));
    const QStringList before = editor.historyPaths();

    // The chooser is window-modal and openLayout returns while it is still showing, so findChild
    // can reach it and finish it from here.
    editor.openLayout();
    auto* chooser = ui.window->findChild<QFileDialog*>();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
    EXPECT_EQ(chooser->fileMode(), QFileDialog::ExistingFile);
    chooser->selectFile(good);
    // Calling accept through the meta-object acts as if the user pressed the dialog's accept
    // button.
    QMetaObject::invokeMethod(chooser, "accept");
    EXPECT_EQ(editor.layout()["seed"], 77);
    EXPECT_EQ(ui.seedField->text(), QStringLiteral("77"));
    EXPECT_EQ(ui.status->text(), kRestored);
    // An opened file is installed but never added to the history list.
    EXPECT_EQ(editor.historyPaths(), before);

    const nlohmann::json installed = editor.layout();
    struct Case {
        const char* name;
        std::string content;
        const char* message;
    };
    const Case cases[] = {
        {"not-json.json", "nonsense", kSchemaMessage},
        {"latin1.json", "{\"seed\":\"\xe9\"}", kSchemaMessage},
        {"no-parameters.json", R"({"schema_version":2,"props":[],"assets":[]})", kParametersMessage},
        {"short-position.json",
         R"({"schema_version":2,"seed":1,"parameters":{"width":40,"depth":25,"density":0,"wear":0},)"
         R"("assets":[],"props":[{"position":[1,2]}]})",
         kPropPositionMessage},
    };
    // Each rejected file reports the reader's own message and leaves the layout installed above,
    // including the seed field, untouched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(elsewhere.filePath(c.name), c.content);
        EXPECT_FALSE(editor.loadPath(elsewhere.filePath(c.name)));
        EXPECT_EQ(ui.status->text(), QString::fromUtf8(c.message));
        EXPECT_EQ(editor.layout(), installed);
        EXPECT_EQ(ui.seedField->text(), QStringLiteral("77"));
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(elsewhere.filePath("fifo")).constData(), 0644), 0);
    // A FIFO, a missing file and a directory all fail with the schema message, and loadPath must
    // not block on the FIFO.
    for (const char* name : {"fifo", "missing.json", "."}) {
        EXPECT_FALSE(editor.loadPath(elsewhere.filePath(name)));
        EXPECT_EQ(ui.status->text(), QString::fromUtf8(kSchemaMessage));
    }

    editor.openLayout();
    chooser = ui.window->findChild<QFileDialog*>();
    ASSERT_NE(chooser, nullptr);
    // Cancelling the chooser changes nothing.
    chooser->reject();
    EXPECT_EQ(editor.layout(), installed);
}

TEST_F(EditorTest, AFailedSaveIsReportedAndLosesNothing) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    const QDir dir(historyDir());
    // Hidden files are included, so any partial or temporary file left behind by the failed save
    // would show up.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden);
    const std::string firstText = readFile(editor.historyPaths()[0]);
    const QStringList listed = editor.historyPaths();

    // A full disk: every write beyond a few bytes fails.
    struct rlimit old {};
    // RLIMIT_FSIZE is set to 512 bytes so larger writes fail. SIGXFSZ would otherwise end the
    // process, so it is ignored, and the write then fails with an error instead.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    tiny.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    ui.seedField->setText(QStringLiteral("5"));
    editor.parametersChanged();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(ui.status->text().startsWith(QStringLiteral("Layout is unsaved: ")))
        << ui.status->text().toStdString();
    // The status must carry a reason after its prefix, not just the prefix.
    EXPECT_GT(ui.status->text().size(), QStringLiteral("Layout is unsaved: ").size());
    EXPECT_EQ(editor.layout()["seed"], 5); // generated and shown, just not saved
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden), names);
    // The earlier version file and the list are unchanged by the failure.
    EXPECT_EQ(readFile(listed[0]), firstText);
    EXPECT_EQ(editor.historyPaths(), listed);

    // A folder removed while running is made again at the next save.
    ASSERT_TRUE(QDir(historyDir()).removeRecursively());
    // After the whole folder was deleted, the next save recreates it and the list rescans to that
    // one file.
    editor.parametersChanged();
    EXPECT_EQ(versionFiles(), 1);
    EXPECT_EQ(editor.historyPaths().size(), 1);

    // A folder that cannot exist: its parent is a regular file.
    ASSERT_TRUE(QDir(historyDir()).removeRecursively());
    // A regular file now sits at historyDir() itself, so the folder cannot be created there.
    writeFile(historyDir(), "not a folder");
    editor.parametersChanged();
    EXPECT_TRUE(ui.status->text().startsWith(QStringLiteral("Layout is unsaved: ")));
    EXPECT_EQ(editor.historyPaths().size(), 1);
}

TEST_F(EditorTest, StartUpGoesOnWhenTheVersionsFolderCannotBeMade) {
    QTemporaryDir blocked;
    const QString file = blocked.filePath("data");
    writeFile(file, "x");
    // XDG_DATA_HOME points at a regular file, so no data folder can be made beneath it. It is set
    // before start() because the editor works out its history path at startup.
    qputenv("XDG_DATA_HOME", QFile::encodeName(file));
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    EXPECT_EQ(editor.historyDir(), file + "/Orvex Ruvir/history");
    EXPECT_TRUE(ui.status->text().startsWith(QStringLiteral("Layout is unsaved: ")));
    EXPECT_EQ(editor.layout()["seed"], 20260910);
    // Startup still shows the default layout and an empty list; only the status reports the failed
    // save.
    EXPECT_EQ(ui.history->count(), 0);
    EXPECT_TRUE(ui.window->isVisible());
}

TEST(VersionStore, ACacheSparesParsingButNeverHidesAChange) {
    QTemporaryDir history, cache;
    const QDir dir(history.path());
    // The cache's subfolder does not exist yet, so saveCache must create it, as the QFile::exists
    // check below confirms.
    const QString cacheFile = cache.filePath("sub/versions-list.json");
    writeFile(dir.filePath("1-A.json"), R"({"seed":1})", 30);
    writeFile(dir.filePath("2-B.json"), R"({"seed":2})", 20);
    // A top-level array is not a layout, so this file is never listed.
    writeFile(dir.filePath("list.json"), "[]", 10);
    // Keeps only the seed, the first part of each label.
    const auto labels = [](const std::vector<VersionEntry>& entries) {
        QStringList seeds;
        for (const VersionEntry& entry : entries)
            seeds << entry.label.section(QStringLiteral("  ·  "), 0, 0);
        return seeds;
    };
    {
        VersionStore first(history.path());
        first.loadCache(cacheFile); // none yet
        EXPECT_EQ(labels(first.list()), QStringList({"2", "1"}));
        first.saveCache();
    }
    ASSERT_TRUE(QFile::exists(cacheFile));

    // Rewrite what the cache says about 1-A.json (same time and size): the next run believes it,
    // which shows the file was not parsed again. 2-B.json changes and is read afresh.
    nlohmann::json saved = nlohmann::json::parse(readFile(cacheFile));
    // Index 2 of a file's cache entry is the text the label shows as its seed, which makes a cache
    // hit visible.
    saved["files"]["1-A.json"][2] = "cached";
    writeFile(cacheFile, saved.dump());
    // The new size and a 5-second age make the cached record stale, so this file is parsed again.
    writeFile(dir.filePath("2-B.json"), R"({"seed":22})", 5);
    VersionStore second(history.path());
    second.loadCache(cacheFile);
    EXPECT_EQ(labels(second.list()), QStringList({"22", "cached"}));

    // A corrupt cache, or one made for another folder, is ignored.
    for (const std::string& bad :
         {std::string("{\"dir\": [1,"), std::string("[]"),
          std::string(R"({"dir":"/elsewhere","files":{"1-A.json":[0,0,"x"]}})"), std::string("\xff\xfe")}) {
        writeFile(cacheFile, bad);
        VersionStore third(history.path());
        third.loadCache(cacheFile);
        EXPECT_EQ(labels(third.list()), QStringList({"22", "1"}));
    }
}

TEST(VersionStore, LegacyVersionsAreCopiedOnceAndNeverMoved) {
    QTemporaryDir legacy, history;
    const QDir from(legacy.path()), to(history.path());
    writeFile(from.filePath("a.json"), "A");
    writeFile(from.filePath("b.JSON"), "B");
    writeFile(from.filePath("c.txt"), "C");
    writeFile(from.filePath("same.json"), "new");
    writeFile(to.filePath("same.json"), "old");
    ASSERT_EQ(::mkfifo(QFile::encodeName(from.filePath("fifo.json")).constData(), 0644), 0);
    ASSERT_TRUE(from.mkdir("folder.json"));

    // Only regular files ending in lowercase .json are copied, and a name already in the history
    // folder keeps its old content. The source still holds all 6 entries afterwards, so nothing is
    // moved.
    copyLegacyVersions(legacy.path(), history.path());
    EXPECT_EQ(readFile(to.filePath("a.json")), "A");
    EXPECT_EQ(readFile(to.filePath("same.json")), "old");
    const auto all = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;
    EXPECT_EQ(to.entryList(all), QStringList({"a.json", "same.json"}));
    EXPECT_EQ(from.entryList(all).size(), 6);

    copyLegacyVersions(legacy.filePath("missing"), history.path()); // nothing to list: nothing happens
    EXPECT_EQ(to.entryList(QDir::Files).size(), 2);
}

TEST(VersionStore, LegacyCopiesKeepTheirDatesSoTheListStaysInOrder) {
    QTemporaryDir legacy, history;
    const QDir from(legacy.path()), to(history.path());
    // Fixed past times, so the copies can be compared exactly against them.
    const QDateTime older(QDate(2019, 3, 4), QTime(5, 6, 7));
    const QDateTime newer(QDate(2020, 8, 9), QTime(10, 11, 12));
    for (const auto& [name, time] :
         {std::pair{QStringLiteral("2019.json"), older}, {QStringLiteral("2020.json"), newer}}) {
        writeFile(from.filePath(name), R"({"seed":1})");
        QFile file(from.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    }

    // The copies keep their modification times, so listing puts the 2020 file first and its label
    // shows its own date.
    copyLegacyVersions(legacy.path(), history.path());
    EXPECT_EQ(QFileInfo(to.filePath("2019.json")).lastModified(), older);
    EXPECT_EQ(QFileInfo(to.filePath("2020.json")).lastModified(), newer);
    VersionStore store(history.path());
    const auto entries = store.list();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].path.endsWith("2020.json"));
    EXPECT_TRUE(entries[0].label.contains(when(to.filePath("2020.json"))));
}

} // namespace

// Builds layout JSON text from a seed and the four parameters in Params order: width, depth,
// density, wear.
std::string layoutText(std::uint32_t seed, double width, double depth, double density, double wear) {
    return build(Params{seed, width, depth, density, wear});
}

} // namespace arena::test
