#include "hall/preview_scene.h"
#include "playview/hud_text.h"
#include "playview/play_view.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace arena::test {

nlohmann::json defaultLayout();
nlohmann::json openLayout();

namespace {

QApplication& application() {
    static QApplication* app = [] {
        static int argc = 1;
        static char name[] = "play_view_test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

int beamCount(const ArenaPlayView& view) {
    int beams = 0;
    for (const NodePtr& child : view.playRoot->children())
        beams += child->name() == "Laser beam";
    return beams;
}

bool interiorShown(const Scene& scene) {
    NodePtr interior = scene.rootNode()->childNamed("OAInterior");
    return interior && !interior->isHidden();
}

// A small play view on the preview scene of a layout; the test owns the clock and the frames.
class PlayViewTest : public ::testing::Test {
protected:
    void start(const nlohmann::json& layout) {
        application();
        scene = buildPreviewScene(layout);
        view = std::make_unique<ArenaPlayView>();
        view->setClock([this] { return clock; });
        view->setScene(scene);
        view->resize(640, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->startWithLayout(layout);
        view->timer->stop(); // the test steps the frames itself
        view->setRendersContinuously(false);
    }
    void SetUp() override { start(defaultLayout()); }

    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            clock += 1.0 / 60;
            view->tick();
        }
    }
    void key(Qt::Key which, QEvent::Type type = QEvent::KeyPress, bool repeat = false) {
        QKeyEvent event(type, which, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(view.get(), &event);
    }
    void press(Qt::Key which) {
        key(which);
        key(which, QEvent::KeyRelease);
    }
    // Turns the player to look at a point.
    void aimAt(const play::Vec& target) {
        const double dx = target.x - view->game.player.x, dy = target.y - view->game.player.y,
                     dz = target.z - view->game.player.z;
        view->game.yaw = std::atan2(-dx, -dz);
        view->game.pitch = std::atan2(dy, std::hypot(dx, dz));
    }

    double clock = 100;
    ScenePtr scene;
    std::unique_ptr<ArenaPlayView> view;
};

TEST_F(PlayViewTest, OpensPausedOnTheBriefingWithTheHudAtTheStart) {
    EXPECT_TRUE(view->paused);
    EXPECT_FALSE(view->captured);
    EXPECT_TRUE(view->pausePanel->isVisible());
    EXPECT_FALSE(view->crosshair->isVisible());
    EXPECT_EQ(view->pauseTitle->text(), QStringLiteral("LASER TAG / SOLO"));
    EXPECT_EQ(view->resumeButton->text(), QStringLiteral("Enter arena"));
    EXPECT_TRUE(view->resumeButton->isEnabled());
    EXPECT_EQ(view->numbers->text(), QStringLiteral("SHIELD 100    TAGS 0 / 5    TIME 03:00    SCORE 0000"));
    EXPECT_EQ(view->mission->text(), QStringLiteral("01 / TAG THE FIVE PATROL DRONES"));
    EXPECT_EQ(view->help->text(), play::helpText);

    EXPECT_EQ(view->playRoot->parent(), scene->rootNode().get());
    EXPECT_EQ(view->pointOfView(), view->fpsCamera);
    EXPECT_TRUE(interiorShown(*scene));
    ASSERT_EQ(view->drones.size(), 5u);
    EXPECT_FLOAT_EQ(view->drones[2]->position().x, 20.0f);
    EXPECT_FLOAT_EQ(view->drones[2]->position().z, 12.5f);
    EXPECT_FLOAT_EQ(view->fpsCamera->position().z, 23.2f);
    EXPECT_TRUE(view->hud->testAttribute(Qt::WA_TransparentForMouseEvents));

    // Paused: the round does not move, mouse movement does not turn the view.
    frames(30);
    EXPECT_EQ(view->game.elapsed, 0);
    QTest::mouseMove(view.get(), QPoint(10, 10));
    view->mouseMoved(QPointF(50, 20));
    EXPECT_EQ(view->game.yaw, 0);
}

TEST_F(PlayViewTest, MouseLookTurnsByTheDistanceFromTheCentreAndWarpsBack) {
    // The HUD lets the mouse through to the view; the panel's buttons take their own clicks.
    EXPECT_EQ(QApplication::widgetAt(view->mapToGlobal(QPoint(40, 40))), view.get());
    EXPECT_EQ(QApplication::widgetAt(view->resumeButton->mapToGlobal(QPoint(10, 10))), view->resumeButton);
    QTest::mouseClick(view->resumeButton, Qt::LeftButton);
    ASSERT_FALSE(view->paused);
    EXPECT_EQ(view->game.shots, 0) << "the click on the panel is no trigger pull";
    EXPECT_EQ(view->cursor().shape(), Qt::BlankCursor);
    const QPointF centre(320, 200);
    QMouseEvent move(QEvent::MouseMove, centre + QPointF(40, 20), view->mapToGlobal(centre + QPointF(40, 20)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &move);
    EXPECT_NEAR(view->game.yaw, -0.1, 1e-12) << "right turns right";
    EXPECT_NEAR(view->game.pitch, -0.05, 1e-12) << "down looks down";
    EXPECT_EQ(QCursor::pos(), view->mapToGlobal(centre.toPoint()));

    // Far down: the pitch stops at the limit.
    view->mouseMoved(QPointF(0, 5000));
    EXPECT_EQ(view->game.pitch, -1.25);
    press(Qt::Key_Escape);
    EXPECT_NE(view->cursor().shape(), Qt::BlankCursor);
    view->mouseMoved(QPointF(40, 0));
    EXPECT_NEAR(view->game.yaw, -0.1, 1e-12) << "no turning while paused";
}

TEST_F(PlayViewTest, EscapeReturnAndRDriveThePausePanel) {
    press(Qt::Key_Return);
    EXPECT_FALSE(view->paused);
    EXPECT_TRUE(view->captured);
    EXPECT_FALSE(view->pausePanel->isVisible());
    EXPECT_TRUE(view->crosshair->isVisible());
    frames(5);

    press(Qt::Key_Escape);
    EXPECT_TRUE(view->paused);
    EXPECT_FALSE(view->captured);
    EXPECT_EQ(view->resumeButton->text(), QStringLiteral("Resume round"));
    press(Qt::Key_Escape);
    EXPECT_FALSE(view->paused);

    // A 2 s stall advances the round by 0.1 s only.
    const double before = view->game.elapsed;
    clock += 2;
    view->tick();
    EXPECT_NEAR(view->game.elapsed - before, 0.1, 1e-12);

    // R mid-round starts a new round at once, mouse captured.
    view->game.player.x = 10;
    press(Qt::Key_R);
    EXPECT_FALSE(view->paused);
    EXPECT_TRUE(view->captured);
    EXPECT_EQ(view->game.elapsed, 0);
    EXPECT_EQ(view->game.player.x, 20);

    // The clock runs out: the result panel.
    view->game.remaining = 0.05;
    frames(5);
    EXPECT_EQ(view->game.state, 2);
    EXPECT_TRUE(view->paused);
    EXPECT_TRUE(view->pausePanel->isVisible());
    EXPECT_EQ(view->pauseTitle->text(), QStringLiteral("ROUND OVER"));
    EXPECT_EQ(
        view->pauseText->text(),
        QStringLiteral(
            "Time expired.\n\nScore: 0    Tags: 0 / 5    Shots: 0\nRestart to play this layout again."));
    EXPECT_EQ(view->resumeButton->text(), QStringLiteral("Round finished"));
    EXPECT_FALSE(view->resumeButton->isEnabled());

    // A finished round cannot be resumed, by key or by button.
    press(Qt::Key_Escape);
    press(Qt::Key_Return);
    view->resume();
    EXPECT_TRUE(view->paused);
    EXPECT_TRUE(view->pausePanel->isVisible());

    view->restartButton->click();
    EXPECT_FALSE(view->paused);
    EXPECT_TRUE(view->captured);
    EXPECT_EQ(view->game.state, 0);
    EXPECT_EQ(view->game.remaining, 180.0);
}

TEST_F(PlayViewTest, PhysicalKeysCountWhateverTheyType) {
    view->resume();
    // The W position on a French keyboard types Z.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, 25, 0, 0);
    QApplication::sendEvent(view.get(), &down);
    EXPECT_TRUE(view->keys[13]);
    frames(30);
    EXPECT_LT(view->game.player.z, 23.2 - 1.0);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Z, Qt::NoModifier, 25, 0, 0);
    QApplication::sendEvent(view.get(), &up);
    EXPECT_FALSE(view->keys[13]);
}

TEST_F(PlayViewTest, AClickWhilePausedNeverFires) {
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(160, 100));
    view->mouseDown();
    frames(2);
    EXPECT_EQ(view->game.shots, 0);
    EXPECT_EQ(beamCount(*view), 0);

    // Playing, a click anywhere (the HUD lets it through) fires once; only the primary button tags.
    view->resume();
    for (Qt::MouseButton other : {Qt::RightButton, Qt::MiddleButton, Qt::BackButton})
        QTest::mouseClick(view.get(), other, {}, QPoint(40, 30));
    EXPECT_EQ(view->game.shots, 0);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(40, 30));
    EXPECT_EQ(view->game.shots, 1);
    frames(1);
    EXPECT_EQ(beamCount(*view), 1);
}

TEST_F(PlayViewTest, OnlineInputGoesOutThirtyTimesASecondWhateverTheTimerPeriod) {
    QObject connection;
    view->network = &connection;
    for (const double step : {0.016, 1.0 / 60, 0.021}) {
        SCOPED_TRACE(step);
        int sent = 0;
        view->sendInput = [&](const PlayInput&) { ++sent; };
        view->netSend = 0;
        const int steps = int(std::lround(3.0 / step));
        for (int i = 0; i < steps; ++i) {
            clock += step;
            view->tick();
        }
        EXPECT_NEAR(sent, 90, 1);
    }
    view->network = nullptr;
}

TEST_F(PlayViewTest, KeysAreReleasedWhenThePauseComes) {
    view->resume();
    key(Qt::Key_W);
    key(Qt::Key_Left);
    EXPECT_TRUE(view->keys[13]);
    press(Qt::Key_Escape);
    for (bool held : view->keys)
        EXPECT_FALSE(held);

    // The application going to the background pauses; the key let go there never arrives.
    view->resume();
    key(Qt::Key_D);
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(view->paused);
    EXPECT_FALSE(view->keys[2]);
    const double elapsed = view->game.elapsed;
    view->resume();
    frames(10);
    EXPECT_EQ(view->game.player.x, 20) << "D no longer held";
    EXPECT_GT(view->game.elapsed, elapsed);

    // The window losing focus pauses too; while paused it changes nothing.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(view.get(), &deactivate);
    EXPECT_TRUE(view->paused);
    EXPECT_EQ(view->resumeButton->text(), QStringLiteral("Resume round"));
    view->lostFocus();
    EXPECT_TRUE(view->paused);
    EXPECT_TRUE(view->pausePanel->isVisible());
}

TEST_F(PlayViewTest, HoldingSpaceFiresAtThePressAndEveryFourteenthFrame) {
    view->resume();
    view->game.pitch = -1.2; // at the floor, so no drone is tagged and no round ends
    key(Qt::Key_Space);
    EXPECT_EQ(view->game.shots, 1);
    std::vector<int> firedAt;
    for (int frame = 1; frame <= 42; ++frame) {
        const int shots = view->game.shots;
        frames(1);
        if (view->game.shots != shots)
            firedAt.push_back(frame);
        key(Qt::Key_Space, QEvent::KeyRelease, true); // the key repeat's pairs change nothing
        key(Qt::Key_Space, QEvent::KeyPress, true);
    }
    EXPECT_EQ(firedAt, (std::vector<int>{14, 28, 42}));
    key(Qt::Key_Space, QEvent::KeyRelease);
    frames(30);
    EXPECT_EQ(view->game.shots, 4);
}

TEST_F(PlayViewTest, BeamsNeverPileUp) {
    view->resume();
    view->game.health = 1 << 30; // ten seconds under fire without the round ending
    key(Qt::Key_Space);
    int most = 0;
    for (int frame = 0; frame < 600; ++frame) {
        frames(1);
        most = std::max(most, beamCount(*view));
    }
    EXPECT_GE(view->game.shots, 40);
    EXPECT_GE(most, 1);
    EXPECT_LE(most, 4);
    EXPECT_LE(beamCount(*view), 4);
    for (const NodePtr& child : view->playRoot->children()) {
        if (child->name() == "Laser beam") {
            EXPECT_GT(child->opacity(), 0.0f);
        }
    }
}

TEST_F(PlayViewTest, StopIsIdempotentAndEndsTheFrameStep) {
    view->resume();
    view->stop();
    EXPECT_TRUE(view->stopped);
    EXPECT_FALSE(view->captured);
    EXPECT_EQ(view->timer, nullptr);
    EXPECT_EQ(view->playRoot->parent(), nullptr);
    EXPECT_FALSE(interiorShown(*scene));
    const std::size_t editorNodes = scene->rootNode()->children().size();
    view->stop();
    frames(5);
    EXPECT_EQ(view->game.elapsed, 0);
    EXPECT_EQ(scene->rootNode()->children().size(), editorNodes);
}

class ScriptedRoundTest : public PlayViewTest {
protected:
    void SetUp() override { start(openLayout()); }
};

TEST_F(ScriptedRoundTest, TaggingEveryDroneAndHoldingTheCentreSecuresTheArena) {
    press(Qt::Key_Return);
    for (std::size_t i = 0; i < 5; ++i) {
        frames(14); // the cooldown
        aimAt(view->game.bots[i].position);
        view->mouseDown();
        EXPECT_FALSE(view->game.bots[i].alive) << "drone " << i;
        frames(1);
        EXPECT_EQ(view->crosshair->text(), QStringLiteral("×"));
        EXPECT_EQ(view->banner->text(), QStringLiteral("TAG CONFIRMED"));
    }
    EXPECT_EQ(view->game.tags, 5);
    EXPECT_EQ(view->mission->text(), QStringLiteral("02 / HOLD THE CENTRAL OBJECTIVE"));
    for (const NodePtr& drone : view->drones)
        EXPECT_TRUE(drone->isHidden());

    // Walk to the centre: 10.7 m at 3.6 m/s, then hold.
    view->game.yaw = view->game.pitch = 0;
    key(Qt::Key_W);
    while (view->game.player.z > 12.6)
        frames(1);
    key(Qt::Key_W, QEvent::KeyRelease);
    frames(20);
    EXPECT_EQ(view->banner->text(), QStringLiteral("CAPTURING OBJECTIVE…"));
    frames(8 * 60);
    EXPECT_EQ(view->game.state, 1);
    EXPECT_TRUE(view->paused);
    EXPECT_EQ(view->pauseTitle->text(), QStringLiteral("ARENA SECURED"));
    EXPECT_TRUE(view->pauseText->text().contains(QStringLiteral("Score: 1000    Tags: 5 / 5")));
    EXPECT_EQ(view->resumeButton->text(), QStringLiteral("Objective complete"));
    EXPECT_EQ(view->numbers->text().right(10), QStringLiteral("SCORE 1000"));
}

TEST_F(ScriptedRoundTest, ADroneHitFlashesTheShieldAndDrawsARedBeam) {
    press(Qt::Key_Return);
    // The second drone stands 12.7 m away in the open and first fires after 4.6 s.
    while (view->game.health == 100 && view->game.elapsed < 6)
        frames(1);
    EXPECT_EQ(view->game.health, 90);
    EXPECT_EQ(view->banner->text(), QStringLiteral("SHIELD HIT — FIND COVER"));
    EXPECT_EQ(view->numbers->palette().color(QPalette::WindowText), QColor(0xFF, 0x75, 0x62));
    EXPECT_TRUE(view->numbers->text().startsWith(QStringLiteral("SHIELD 090")));
    ASSERT_EQ(beamCount(*view), 1);
    const NodePtr beam = view->playRoot->children().back();
    EXPECT_EQ(beam->geometry()->materials().front()->diffuse.color(), QColor(0xFF, 0x5F, 0x45));
    // Half way between the drone and the eye.
    EXPECT_NEAR(beam->position().z, (12.5 + 23.2) / 2, 0.4);

    frames(30); // 0.5 s: the flash is over, the beam gone
    EXPECT_EQ(view->banner->text(), QString());
    EXPECT_EQ(view->numbers->palette().color(QPalette::WindowText), QColor(0xEA, 0xF1, 0xDF));
    EXPECT_EQ(beamCount(*view), 0);
}

} // namespace
} // namespace arena::test
