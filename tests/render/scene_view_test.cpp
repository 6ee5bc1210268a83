// The interactive view: it draws its scene, its camera controller moves the point of view with
// the mouse (and leaves it alone when switched off), and actions run on its clock.

#include "render/scene_view.h"
#include "render_fixture.h"
#include "scenegraph/action.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace arena::test {
namespace {

// A single QApplication for the whole test binary, created by the first test that calls this
// function. Every test calls it before it builds a widget. argc and argv are static because
// QApplication keeps references to them for its whole lifetime.
QApplication& application() {
    static int argc = 1;
    static char name[] = "scene_view_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Members are set up in declaration order, so the scene and camera exist before the constructor
// adds the box and hands them to the view.
struct ViewFixture {
    ScenePtr scene = floorScene();
    NodePtr camera = cameraAt({0, 4, 8}, {0, 0, 0});
    NodePtr box;
    SceneView view;

    ViewFixture() {
        MaterialPtr red = plain(0xCC2020);
        // Constant lighting makes the box red regardless of lights, so colour checks depend only
        // on what the view draws.
        red->lightingModel = LightingModel::Constant;
        box = addGeometry(scene, arena::box(2, 2, 2, 0), red, {0, 1, 0});
        view.resize(96, 64);
        view.setScene(scene);
        view.setPointOfView(camera);
        view.setCameraTarget({0, 0, 0});
        view.show();
        // Waits for the window to be exposed, so grabFramebuffer has a real surface to render
        // into.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    QImage frame() { return view.grabFramebuffer(); }
};

TEST(SceneView, DrawsTheSceneThroughItsPointOfView) {
    application();
    ViewFixture f;
    QImage image = f.frame();
    // The framebuffer is in device pixels, so on a high-DPI screen it is the widget size times the
    // ratio.
    ASSERT_EQ(image.size(), QSize(96, 64) * f.view.devicePixelRatio());
    QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
    EXPECT_GT(qRed(centre), 150);
    EXPECT_LT(qGreen(centre), 80);
    EXPECT_TRUE(f.view.renderError().isEmpty());
}

// A renderer that cannot draw says why, over the view and once to whoever listens, and the
// view draws again once the cause is gone.
TEST(SceneView, ARenderingFailureIsShownInTheView) {
    application();
    QTemporaryDir shaders;
    QFile broken(shaders.filePath(QStringLiteral("gbuffer.frag")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("#version 330 core\nnot a shader\n");
    broken.close();
    // Points the renderer at a directory holding only the broken fragment shader.
    qputenv("ARENA_SHADER_DIR", QFile::encodeName(shaders.path()));
    // Unsets the variable on every exit from the test, including an early return from a failed
    // ASSERT.
    struct Restore {
        ~Restore() { qunsetenv("ARENA_SHADER_DIR"); }
    } restore;

    SceneView view;
    QSignalSpy failures(&view, &SceneView::renderFailed);
    view.resize(320, 200);
    view.setScene(floorScene());
    view.setPointOfView(cameraAt({0, 4, 8}, {0, 0, 0}));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.grabFramebuffer();
    view.grabFramebuffer(); // a second failing frame sends nothing more
    EXPECT_TRUE(view.renderError().contains(QStringLiteral("gbuffer.frag does not compile")))
        << view.renderError().toStdString();
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures[0][0].toString(), view.renderError());
    const QLabel* message = view.findChild<QLabel*>();
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().startsWith(QStringLiteral("3D preview unavailable: Shader gbuffer.frag")));
    // The message label must cover the whole view.
    EXPECT_EQ(message->geometry(), view.rect());

    // Removing the override restores the usual shaders. The next frame must render again, clear
    // the error and hide the label.
    qunsetenv("ARENA_SHADER_DIR");
    view.grabFramebuffer();
    EXPECT_TRUE(view.renderError().isEmpty());
    EXPECT_FALSE(message->isVisible());
}

TEST(SceneView, CameraControllerOrbitsZoomsAndPansAboutTheTarget) {
    application();
    ViewFixture f;
    const Vec3 start = f.camera->worldPosition();
    const float distance = length(start);

    QTest::mousePress(&f.view, Qt::LeftButton, {}, {40, 30});
    QTest::mouseMove(&f.view, {70, 30});
    QTest::mouseRelease(&f.view, Qt::LeftButton, {}, {70, 30});
    Vec3 orbited = f.camera->worldPosition();
    // Orbiting keeps the distance to the target at the origin to within 1e-3.
    EXPECT_NEAR(length(orbited), distance, 1e-3f);
    EXPECT_GT(length(orbited - start), 0.5f);
    // Still looking at the target.
    Vec3 forward = normalize(f.camera->worldTransform().transformVector({0, 0, -1}));
    EXPECT_GT(dot(forward, normalize(Vec3{} - orbited)), 0.999f);

    // An angle delta of 240 is two standard 120-unit wheel notches. The expected distance factor
    // of 0.81 matches 0.9 per notch.
    QWheelEvent wheel({48, 32}, f.view.mapToGlobal(QPointF(48, 32)), {}, {0, 240}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&f.view, &wheel);
    EXPECT_NEAR(length(f.camera->worldPosition()), distance * 0.81f, 1e-3f);

    Vec3 before = f.camera->worldPosition();
    QTest::mousePress(&f.view, Qt::RightButton, {}, {40, 30});
    QTest::mouseMove(&f.view, {20, 30});
    QTest::mouseRelease(&f.view, Qt::RightButton, {}, {20, 30});
    Vec3 moved = f.camera->worldPosition() - before;
    EXPECT_GT(length(moved), 0.1f);
    // The target started at the origin, so after the pan it must equal the camera's own
    // displacement.
    EXPECT_NEAR(length(f.view.cameraTarget() - moved), 0, 1e-3f); // the target moved with it

    f.view.setAllowsCameraControl(false);
    before = f.camera->worldPosition();
    QTest::mousePress(&f.view, Qt::LeftButton, {}, {40, 30});
    QTest::mouseMove(&f.view, {80, 10});
    QTest::mouseRelease(&f.view, Qt::LeftButton, {}, {80, 10});
    // The same wheel event is sent again. With camera control off, neither the drag nor the wheel
    // may move the camera.
    QApplication::sendEvent(&f.view, &wheel);
    EXPECT_EQ(f.camera->worldPosition(), before);
}

TEST(SceneView, ActionsRunOnTheViewsClockAndFramesAreAnnounced) {
    application();
    ViewFixture f;
    double now = 10;
    // The lambda captures now by reference, so changing now between frames sets the time each
    // frame sees.
    f.view.setClock([&] { return now; });
    int frames = 0;
    QObject::connect(&f.view, &SceneView::frameAboutToRender, [&](double) { ++frames; });
    f.box->runAction(Action::sequence({Action::fadeOut(1.0), Action::removeFromParent()}));
    // The first frame, at time 10, starts the one-second fade.
    f.frame(); // starts the fade
    now = 10.5;
    f.frame();
    // Half a second into the fade, so opacity is about 0.5.
    EXPECT_NEAR(f.box->opacity(), 0.5f, 0.01f);
    now = 11.5;
    // At 11.5 the fade has ended and the next step of the sequence, removeFromParent, has run.
    f.frame();
    EXPECT_EQ(f.box->parent(), nullptr);
    EXPECT_GE(frames, 3);
    QRgb centre = f.frame().pixel(48, 32);
    EXPECT_LT(qRed(centre), 100); // the box is gone: the unlit floor shows
}

} // namespace
} // namespace arena::test
