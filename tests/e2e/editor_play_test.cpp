/*
 * Plays the arena from a running editor and returns, checking that the play view covers the
 * window's central area while sharing the editor's scene, that a second start is ignored, and that
 * going back restores the editor's view, camera, node count and the hidden or shown state of named
 * nodes. A second play then makes a fresh view, which the quit path stops.
 */
#include "../editor/editor_fixture.h"
#include "playview/play_view.h"
#include "render/scene_view.h"

#include <QLabel>
#include <QMainWindow>
#include <QTest>

namespace arena::test {
namespace {

using EditorPlay = EditorTest;

TEST_F(EditorPlay, PlayArenaCoversTheEditorAndBackToEditorRestoresIt) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui.window));
    const ScenePtr scene = ui.view->scene();
    const std::size_t editorNodes = scene->rootNode()->children().size();
    const NodePtr editorCamera = ui.view->pointOfView();

    buttonTitled(QStringLiteral("▶  Play arena"))->click();
    ArenaPlayView* play = editor.playView();
    ASSERT_NE(play, nullptr);
    play->setRendersContinuously(false);
    EXPECT_FALSE(ui.view->isVisible());
    EXPECT_FALSE(ui.status->isVisible());
    EXPECT_TRUE(play->isVisible());
    // Equal geometry to the central widget's rectangle means the play view covers the whole
    // editing area.
    EXPECT_EQ(play->geometry(), ui.window->centralWidget()->rect());
    EXPECT_EQ(play->scene(), scene) << "the editor's own scene";
    EXPECT_EQ(play->shown().pause.title, QStringLiteral("LASER TAG / SOLO"));
    EXPECT_TRUE(play->hasFocus());

    // A second press while playing does nothing.
    editor.startPlay();
    EXPECT_EQ(editor.playView(), play);

    // Return leaves the pause screen; Escape is pressed before the button lookup, and buttonTitled
    // searches the whole window, the play view's panel included.
    QTest::keyClick(play, Qt::Key_Return);
    EXPECT_FALSE(play->isPaused());
    QTest::keyClick(play, Qt::Key_Escape);
    buttonTitled(QStringLiteral("Back to editor"))->click();
    EXPECT_EQ(editor.playView(), nullptr);
    EXPECT_TRUE(ui.view->isVisible());
    EXPECT_TRUE(ui.status->isVisible());
    EXPECT_EQ(ui.view->scene(), scene);
    EXPECT_EQ(ui.view->pointOfView(), editorCamera);
    // The same child count shows playing left no nodes of its own behind in the shared scene.
    EXPECT_EQ(scene->rootNode()->children().size(), editorNodes);
    EXPECT_TRUE(scene->rootNode()->childNamed("OAInterior")->isHidden());
    EXPECT_FALSE(scene->rootNode()->childNamed("EditorLighting")->isHidden());

    // Playing again makes a new view; quitting stops it.
    editor.startPlay();
    ArenaPlayView* again = editor.playView();
    ASSERT_NE(again, nullptr);
    // The quit path must stop the live view, and the interior stays hidden afterwards.
    editor.endForQuit();
    EXPECT_TRUE(again->isStopped());
    EXPECT_TRUE(scene->rootNode()->childNamed("OAInterior")->isHidden());
}

} // namespace
} // namespace arena::test
