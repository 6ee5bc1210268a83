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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.window));
    const ScenePtr scene = editor.view->scene();
    const std::size_t editorNodes = scene->rootNode()->children().size();
    const NodePtr editorCamera = editor.camera;

    buttonTitled(QStringLiteral("▶  Play arena"))->click();
    auto* play = qobject_cast<ArenaPlayView*>(editor.playView);
    ASSERT_NE(play, nullptr);
    play->setRendersContinuously(false);
    EXPECT_FALSE(editor.view->isVisible());
    EXPECT_FALSE(editor.status->isVisible());
    EXPECT_TRUE(play->isVisible());
    EXPECT_EQ(play->geometry(), editor.window->centralWidget()->rect());
    EXPECT_EQ(play->scene(), scene) << "the editor's own scene";
    EXPECT_EQ(play->shown().pause.title, QStringLiteral("LASER TAG / SOLO"));
    EXPECT_TRUE(play->hasFocus());

    // A second press while playing does nothing.
    editor.startPlay();
    EXPECT_EQ(editor.playView, play);

    QTest::keyClick(play, Qt::Key_Return);
    EXPECT_FALSE(play->isPaused());
    QTest::keyClick(play, Qt::Key_Escape);
    buttonTitled(QStringLiteral("Back to editor"))->click();
    EXPECT_EQ(editor.playView, nullptr);
    EXPECT_TRUE(editor.view->isVisible());
    EXPECT_TRUE(editor.status->isVisible());
    EXPECT_EQ(editor.view->scene(), scene);
    EXPECT_EQ(editor.view->pointOfView(), editorCamera);
    EXPECT_EQ(scene->rootNode()->children().size(), editorNodes);
    EXPECT_TRUE(scene->rootNode()->childNamed("OAInterior")->isHidden());
    EXPECT_FALSE(scene->rootNode()->childNamed("EditorLighting")->isHidden());

    // Playing again makes a new view; quitting stops it.
    editor.startPlay();
    auto* again = qobject_cast<ArenaPlayView*>(editor.playView);
    ASSERT_NE(again, nullptr);
    editor.endForQuit();
    EXPECT_TRUE(again->isStopped());
    EXPECT_TRUE(scene->rootNode()->childNamed("OAInterior")->isHidden());
}

} // namespace
} // namespace arena::test
