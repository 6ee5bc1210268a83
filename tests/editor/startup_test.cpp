/*
 * Tests the editor as it starts up. The default layout is saved to disk before the main window is
 * first shown. Controls sit at frames given from the bottom-left and converted to Qt's top-left
 * coordinates. On resize the preview stretches while the side panel and right-hand buttons hold
 * their distances. The test also covers the menus, Select All on the focused field and a start
 * screenshot whose colours are sampled.
 */
#include "editor/double_slider.h"
#include "editor/panel.h"
#include "editor_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>

namespace arena::test {
namespace {

// Notes how many versions were on disk when the editor window was first shown.
class ShowWatcher : public QObject {
public:
    // Counts the .json files in the given directory the first time any QMainWindow is shown.
    explicit ShowWatcher(QString dir)
        : dir_(std::move(dir)) {}
    // -1 means no main window has been shown yet. Only the first show is recorded.
    int filesAtShow = -1;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && filesAtShow < 0 && qobject_cast<QMainWindow*>(object))
            filesAtShow = int(QDir(dir_).entryList({QStringLiteral("*.json")}, QDir::Files).size());
        // Returning false lets every event through unchanged.
        return false;
    }

private:
    QString dir_;
};

// EXPECT_NE records a missing name as a failure but still returns the null pointer to the caller.
QWidget* named(const ArenaApp& editor, const char* name) {
    auto* widget = editor.controls().window->findChild<QWidget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Distance from a widget's right edge to the right edge of the window's content.
int rightGap(const ArenaApp& editor, const QWidget* widget) {
    const QWidget* content = editor.controls().window->centralWidget();
    return content->width() - (widget->mapTo(content, QPoint(0, 0)).x() + widget->width());
}

int topOf(const ArenaApp& editor, const QWidget* widget) {
    return widget->mapTo(editor.controls().window->centralWidget(), QPoint(0, 0)).y();
}

TEST_F(EditorTest, StartUpSavesTheDefaultLayoutBeforeShowingTheWindow) {
    ShowWatcher watcher(historyDir());
    // The filter is installed before start so it sees the window's first Show event and can count
    // the versions saved by then.
    qApp->installEventFilter(&watcher);
    ArenaApp& editor = start();
    qApp->removeEventFilter(&watcher);
    const ArenaApp::Controls ui = editor.controls();

    EXPECT_EQ(watcher.filesAtShow, 1);
    EXPECT_EQ(editor.historyDir(), historyDir());
    // The root is the parent of the directory holding the test executable.
    EXPECT_EQ(editor.root(),
              QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath()).absolutePath());
    ASSERT_EQ(editor.historyPaths().size(), 1);
    EXPECT_EQ(ui.history->count(), 1);
    EXPECT_TRUE(ui.history->itemText(0).startsWith(QStringLiteral("20260910  ·  ")));
    EXPECT_TRUE(ui.history->itemText(0).endsWith(QStringLiteral("  ·  1")));
    const nlohmann::json& parameters = editor.layout()["parameters"];
    EXPECT_EQ(editor.layout()["seed"], 20260910);
    EXPECT_EQ(parameters["width"].get<double>(), 40);
    EXPECT_EQ(parameters["depth"].get<double>(), 25);
    EXPECT_EQ(parameters["density"].get<double>(), 0.82);
    EXPECT_EQ(parameters["wear"].get<double>(), 0.35);
    EXPECT_EQ(ui.status->text(),
              QStringLiteral("Saved locally  ·  Drag to orbit / scroll to zoom  ·  Concept layout"));
    EXPECT_EQ(ui.stats->text(), QStringLiteral("1000 m²     /     40 × 25 m     /     26 modules"));
    EXPECT_FALSE(editor.isTopView());

    EXPECT_TRUE(ui.window->isVisible());
    EXPECT_EQ(ui.window->windowTitle(), QStringLiteral("Orvex Ruvir — Procedural Design Studio"));
    EXPECT_EQ(ui.window->centralWidget()->size(), QSize(1400, 880));
    EXPECT_EQ(ui.window->centralWidget()->minimumSize(), QSize(1100, 820));
    EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));
}

// Each frame is (x, y, width, height) with y measured up from the bottom of the 880-pixel content.
// The top is 880 − y − height, so the top bar at y 806, height 74 comes out at the top edge, 0.
TEST_F(EditorTest, ControlsSitAtTheirFramesConvertedFromTheBottomLeft) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    // (x, y from the bottom, width, height) of the content area, 880 high.
    struct Case {
        const QWidget* widget;
        QRect frame;
    };
    const Case cases[] = {
        {named(editor, "topBar"), {0, 806, 1400, 74}},
        {named(editor, "sidePanel"), {0, 0, 315, 806}},
        {ui.seedField, {25, 620, 264, 32}},
        {ui.widthSlider, {25, 514, 264, 24}},
        {ui.wearLabel, {25, 349, 270, 20}},
        {ui.history, {21, 84, 273, 30}},
        {buttonTitled(QStringLiteral("Open layout…")), {21, 17, 135, 34}},
        {named(editor, "view"), {315, 58, 1085, 748}},
        {named(editor, "viewToolbar"), {337, 739, 1041, 48}},
        {ui.stats, {337 + 16, 739 + 14, 580, 22}},
        {buttonTitled(QStringLiteral("Reset")), {337 + 942, 739 + 7, 85, 34}},
        {ui.status, {315 + 20, 17, 625, 24}},
        {buttonTitled(QStringLiteral("Export Blender + GLB")), {315 + 835, 12, 225, 34}},
        {buttonTitled(QStringLiteral("▶  Play arena")), {835, 806 + 19, 200, 34}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.x() << "," << c.frame.y());
        const QPoint at = c.widget->mapTo(ui.window->centralWidget(), QPoint(0, 0));
        EXPECT_EQ(QRect(at, c.widget->size()), QRect(c.frame.x(), 880 - c.frame.y() - c.frame.height(),
                                                     c.frame.width(), c.frame.height()));
    }
    EXPECT_EQ(ui.seedField->text(), QStringLiteral("20260910"));
    EXPECT_EQ(ui.seedField->font().pixelSize(), 18);
    EXPECT_EQ(ui.stats->font().pixelSize(), 13);
    EXPECT_EQ(ui.stats->font().weight(), QFont::DemiBold);
    EXPECT_EQ(ui.status->palette().color(QPalette::WindowText), rgb(0x9DB2AA));
}

// The window is resized to 1800 × 1000 and to the 1100 × 820 minimum. The side panel stays 315
// wide and loses the 74-pixel top bar from its height, while the view loses top and bottom bars
// (74 + 58 = 132). The toolbar keeps its top at 880 − 739 − 48 = 93, the status line grows by the
// width change, and the six right-hand controls keep their gap to the right edge.
TEST_F(EditorTest, ResizingStretchesThePreviewAndKeepsTheSidePanelAndRightButtons) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    QWidget* side = named(editor, "sidePanel");
    QWidget* heading = ui.window->findChildren<QLabel*>().value(0);
    for (QLabel* label : ui.window->findChildren<QLabel*>())
        if (label->text() == QStringLiteral("01  /  CONFIGURATION"))
            heading = label;
    QWidget* right[] = {buttonTitled(QStringLiteral("Export Blender + GLB")),
                        buttonTitled(QStringLiteral("▶  Play arena")),
                        buttonTitled(QStringLiteral("Multiplayer")),
                        buttonTitled(QStringLiteral("Reset")),
                        buttonTitled(QStringLiteral("Top view")),
                        buttonTitled(QStringLiteral("Orbit"))};
    int gaps[6];
    for (int i = 0; i < 6; ++i)
        gaps[i] = rightGap(editor, right[i]);
    EXPECT_EQ(gaps[0], 1400 - 315 - 835 - 225);
    const int headingTop = topOf(editor, heading);
    // The difference between the window height and the central widget's height, added so the
    // central widget gets exactly the wanted size.
    const int extra = ui.window->height() - ui.window->centralWidget()->height();

    for (const QSize size : {QSize(1800, 1000), QSize(1100, 820)}) {
        SCOPED_TRACE(size.width());
        ui.window->resize(size.width(), size.height() + extra);
        QApplication::processEvents();
        ASSERT_EQ(ui.window->centralWidget()->size(), size);
        EXPECT_EQ(side->width(), 315);
        EXPECT_EQ(side->height(), size.height() - 74);
        EXPECT_EQ(named(editor, "view")->size(), QSize(size.width() - 315, size.height() - 132));
        EXPECT_EQ(named(editor, "viewToolbar")->width(), size.width() - 359);
        EXPECT_EQ(topOf(editor, named(editor, "viewToolbar")), 880 - 739 - 48);
        EXPECT_EQ(topOf(editor, named(editor, "bottomBar")), size.height() - 58);
        EXPECT_EQ(ui.status->width(), 625 + size.width() - 1400);
        if (size.height() >= 880) {
            EXPECT_EQ(topOf(editor, heading), headingTop);
        }
        // Every control of the side panel stays reachable, down to the smallest window.
        QWidget* open = buttonTitled(QStringLiteral("Open layout…"));
        // The panel's contents keep their place from the top, so at 1000 high the Open button ends
        // at 1000 − 17 − 120 = 863 as before. At 820 it ends 17 above the bottom.
        EXPECT_EQ(topOf(editor, open) + open->height(),
                  size.height() - 17 - std::max(0, size.height() - 880));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(rightGap(editor, right[i]), gaps[i]) << right[i]->objectName().toStdString();
    }
}

TEST_F(EditorTest, MenusQuitAndEditTheFocusedField) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    QMenuBar* bar = ui.window->menuBar();
    QStringList items;
    QAction* selectAll = nullptr;
    for (QAction* menu : bar->actions())
        for (QAction* item : menu->menu()->actions()) {
            items << item->text() + QLatin1Char(' ') + item->shortcut().toString();
            if (item->text() == QStringLiteral("Select All"))
                selectAll = item;
        }
    EXPECT_EQ(items, QStringList({"Quit Orvex Ruvir Ctrl+Q", "Cut Ctrl+X", "Copy Ctrl+C", "Paste Ctrl+V",
                                  "Select All Ctrl+A"}));
    ASSERT_NE(selectAll, nullptr);
    // The window must be active for the seed field to take focus, and the Select All action works
    // on whichever field has focus.
    ui.window->activateWindow();
    ui.seedField->setFocus();
    QApplication::setActiveWindow(ui.window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.seedField->hasFocus(); }));
    ui.seedField->deselect();
    selectAll->trigger();
    EXPECT_EQ(ui.seedField->selectedText(), QStringLiteral("20260910"));
}

TEST_F(EditorTest, ScreenshotAtStart) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    QApplication::processEvents();
    const QImage shot = ui.window->centralWidget()->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(1400, 880));
    // One sample in the side panel and one in the top bar. The image is saved under the build
    // directory.
    EXPECT_EQ(shot.pixelColor(150, 400), rgb(0x172124)); // side panel
    EXPECT_EQ(shot.pixelColor(600, 60), rgb(0x10191C));  // top bar
    EXPECT_TRUE(shot.save(QStringLiteral(ARENA_BINARY_DIR "/editor-start.png")));
}

} // namespace
} // namespace arena::test
