/*
 * Tests the editor's 3D preview. The camera's position and orthographic scale follow from the
 * layout's width and depth in both the orbit and the top view, and a new camera is made for each
 * loaded layout. Reset undoes a mouse orbit, and the view must draw more than its background. A
 * shader that fails to compile is reported in one status line, and previewStats formats area, size
 * and module count.
 */
#include "editor_fixture.h"
#include "hall/preview_scene.h"
#include "render/scene_view.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

namespace arena::test {
namespace {

// Each axis is compared on its own, with a tolerance of 1e-4.
void expectNear(Vec3 actual, Vec3 expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-4);
    EXPECT_NEAR(actual.y, expected.y, 1e-4);
    EXPECT_NEAR(actual.z, expected.z, 1e-4);
}

// For 40 × 25 the target is the floor centre (20, 0, 12.5). In both layouts of this test the
// numbers fit M: the scale is 0.49 · M (19.6 for M = 40, 24.5 for M = 50), the top view stands M
// above the target, and the orbit camera sits 0.78 · M high with x at the target plus 0.37 · M.
TEST_F(EditorTest, CameraOfBothViewsFor40By25) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    // The camera the view shows: the editor makes a new one for each layout and each view.
    const auto camera = [&] { return ui.view->pointOfView(); };
    ASSERT_TRUE(camera());
    ASSERT_TRUE(camera()->camera());
    EXPECT_FLOAT_EQ(camera()->camera()->orthographicScale, 19.6f);
    EXPECT_TRUE(camera()->camera()->usesOrthographicProjection);
    expectNear(camera()->position(), {34.8f, 31.2f, 36.0f});
    expectNear(ui.view->cameraTarget(), {20, 0, 12.5f});

    buttonTitled(QStringLiteral("Top view"))->click();
    EXPECT_TRUE(editor.isTopView());
    expectNear(camera()->position(), {20, 40, 12.501f});
    EXPECT_FLOAT_EQ(camera()->camera()->orthographicScale, 19.6f);

    // A new layout keeps the top view, sized for its own dimensions (M = max(1.55 · 30, 50) = 50).
    const NodePtr before = camera();
    QTemporaryDir folder;
    const QString path = folder.filePath("wide.json");
    // layoutText takes seed, width, depth, density and wear. The file is loaded from disk like a
    // user's layout.
    std::ofstream(path.toStdString()) << layoutText(9, 50, 30, 0.5, 0.5);
    ASSERT_TRUE(editor.loadPath(path));
    EXPECT_TRUE(editor.isTopView());
    EXPECT_NE(camera(), before);
    expectNear(camera()->position(), {25, 50, 15.001f});
    EXPECT_FLOAT_EQ(camera()->camera()->orthographicScale, 24.5f);
    // 50 × 30 gives 1500 m², and the module count is the length of the layout's props array.
    EXPECT_EQ(ui.stats->text(), QStringLiteral("1500 m²     /     50 × 30 m     /     %1 modules")
                                    .arg(editor.layout()["props"].size()));

    buttonTitled(QStringLiteral("Orbit"))->click();
    EXPECT_FALSE(editor.isTopView());
    expectNear(camera()->position(), {43.5f, 39, 43.2f});
}

TEST_F(EditorTest, ResetUndoesTheMouseAndTheViewDrawsTheScene) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    const QPoint centre = ui.view->rect().center();
    QTest::mousePress(ui.view, Qt::LeftButton, {}, centre);
    // Eight moves of (20, 5) pixels with the button held orbit the camera. The check below only
    // requires the x and z distance from the start position to add up to more than 0.5.
    for (int step = 1; step <= 8; ++step) {
        QMouseEvent move(QEvent::MouseMove, QPointF(centre + QPoint(step * 20, step * 5)),
                         ui.view->mapToGlobal(QPointF(centre + QPoint(step * 20, step * 5))), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(ui.view, &move);
    }
    QTest::mouseRelease(ui.view, Qt::LeftButton, {}, centre + QPoint(160, 40));
    const Vec3 turned = ui.view->pointOfView()->position();
    EXPECT_GT(std::abs(turned.x - 34.8f) + std::abs(turned.z - 36.0f), 0.5f);

    buttonTitled(QStringLiteral("Reset"))->click();
    expectNear(ui.view->pointOfView()->position(), {34.8f, 31.2f, 36.0f});

    // The view renders the preview, not just its background.
    const QImage frame = ui.view->grabFramebuffer();
    ASSERT_FALSE(frame.isNull());
    EXPECT_TRUE(ui.view->renderError().isEmpty()) << ui.view->renderError().toStdString();
    // Pixel (2, 2) is taken as the background. Every 16th pixel in each direction is sampled, and
    // more than 200 of them must differ.
    const QColor background = frame.pixelColor(2, 2);
    int differing = 0;
    for (int y = 0; y < frame.height(); y += 16)
        for (int x = 0; x < frame.width(); x += 16)
            differing += frame.pixelColor(x, y) != background;
    EXPECT_GT(differing, 200);
}

TEST_F(EditorTest, AViewThatCannotRenderSaysSoInTheStatusLine) {
    // A shader file that cannot compile is written to a temporary directory, and ARENA_SHADER_DIR
    // points there before the editor starts, so the preview's renderer reads it.
    QTemporaryDir shaders;
    std::ofstream(QFile::encodeName(shaders.filePath(QStringLiteral("deferred.frag"))).toStdString())
        << "#version 330 core\nbroken\n";
    qputenv("ARENA_SHADER_DIR", QFile::encodeName(shaders.path()));
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    const bool shown = QTest::qWaitFor([&] { return !ui.view->renderError().isEmpty(); }, 20000);
    // Unset before the assertion, so an early return from ASSERT_TRUE cannot leave the variable
    // set for the tests that follow.
    qunsetenv("ARENA_SHADER_DIR");
    ASSERT_TRUE(shown);
    EXPECT_TRUE(ui.status->text().startsWith(
        QStringLiteral("3D preview unavailable: Shader deferred.frag does not compile")))
        << ui.status->text().toStdString();
    // A multi-line compile log must not reach the status line.
    EXPECT_FALSE(ui.status->text().contains(QLatin1Char('\n')));
}

// Only the parameters and the number of props are read. The props are empty objects, and 40 × 25
// gives 1000 m² with 31 modules.
TEST(PreviewStats, ReadsAreaSizeAndModules) {
    nlohmann::json layout = {{"parameters", {{"width", 40}, {"depth", 25}}},
                             {"props", nlohmann::json::array()}};
    for (int i = 0; i < 31; ++i)
        layout["props"].push_back(nlohmann::json::object());
    EXPECT_EQ(QString::fromStdString(previewStats(layout)),
              QStringLiteral("1000 m²     /     40 × 25 m     /     31 modules"));
}

} // namespace
} // namespace arena::test
