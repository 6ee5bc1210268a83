// The play view laid over the editor's content area, and the editor restored when play ends.

#include "editor/start_play.h"
#include "editor_fixture.h"
#include "hall/preview_scene.h"
#include "playview/play_view.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace arena::test {
namespace {

// True only when the root has an "OAInterior" child and that child is not hidden.
bool interiorShown(const Scene& scene) {
    NodePtr interior = scene.rootNode()->childNamed("OAInterior");
    return interior && !interior->isHidden();
}

// showPlayView lays the play view over the whole content widget, hides its other children and
// shows the same scene with its interior. Back to editor runs the exit callback once and shows the
// hidden widgets again. It also restores the editor lighting, removes the "Play" node so the root
// has its earlier child count, and leaves the view for deferred deletion.
TEST(StartPlay, BackToEditorRestoresTheEditor) {
    editorApplication();
    const nlohmann::json layout = nlohmann::json::parse(layoutText(20260910, 40, 25, 0.82, 0.35));
    ScenePtr scene = buildPreviewScene(layout);
    const std::size_t editorNodes = scene->rootNode()->children().size();

    QWidget content;
    content.resize(480, 300);
    auto* editorView = new SceneView(&content);
    editorView->setScene(scene);
    editorView->setGeometry(0, 40, 480, 260);
    auto* status = new QLabel(QStringLiteral("status"), &content);
    content.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&content));

    int exits = 0;
    // A null network makes this a solo round. The callback counts how often play ends.
    QPointer<ArenaPlayView> view = showPlayView(&content, scene, layout, nullptr, [&] { ++exits; });
    ASSERT_TRUE(view);
    view->setRendersContinuously(false);
    EXPECT_FALSE(editorView->isVisible());
    EXPECT_FALSE(status->isVisible());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->geometry(), content.rect());
    EXPECT_EQ(view->scene(), scene);
    EXPECT_TRUE(interiorShown(*scene));
    content.resize(500, 320);
    EXPECT_EQ(view->size(), QSize(500, 320));

    // resume then showPause brings up the pause panel that holds the "Back to editor" button.
    view->resume();
    view->showPause();
    buttonTitled(*view, QStringLiteral("Back to editor"))->click();
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(editorView->isVisible());
    EXPECT_TRUE(status->isVisible());
    EXPECT_FALSE(interiorShown(*scene));
    EXPECT_FALSE(scene->rootNode()->childNamed("EditorLighting")->isHidden());
    EXPECT_EQ(scene->rootNode()->children().size(), editorNodes);
    EXPECT_EQ(scene->rootNode()->childNamed("Play"), nullptr);
    // The view is deleted through a deferred delete. Flushing those events is what turns the
    // QPointer null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());
}

} // namespace
} // namespace arena::test
