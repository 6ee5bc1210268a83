/*
 * Drives a real ArenaPlayView on a layout's preview scene with a clock the test owns. start builds
 * the scene, shows the view, optionally attaches an online link, starts the round and then stops
 * the frame timer, so time moves only through frames(), which adds 1/60 s before each tick. Tests
 * send key and mouse events, then read the round's numbers through round(), the HUD through
 * shown(), and the scene's Play branch for drones and laser beams. ScriptedRoundTest reuses the
 * same fixture on the layout without props, so shots and walks meet nothing but the perimeter
 * walls.
 */
#include "hall/preview_scene.h"
#include "playview/hud_text.h"
#include "playview/key_codes.h"
#include "playview/play_view.h"
#include "widget_lookup.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace arena::test {

// Declared here and defined in a separate translation unit, because the layout headers and the
// scene headers both name a Vec3.
nlohmann::json defaultLayout();
nlohmann::json openLayout();

namespace {

// A widget application, created once on first use and never deleted, so every test in the binary
// shares it; the views need it before they can be built.
QApplication& application() {
    static QApplication* app = [] {
        static int argc = 1;
        static char name[] = "play_view_test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The round's branch of the scene, while the round is in it.
NodePtr playBranch(const Scene& scene) {
    // Returns null once the round has left the scene, as it does after stop.
    return scene.rootNode()->childNamed("Play");
}

std::vector<NodePtr> childrenNamed(const Scene& scene, const std::string& name) {
    std::vector<NodePtr> found;
    // Dereferences the Play branch without a check, so it may only be called while a round is in
    // the scene. It looks at direct children only.
    for (const NodePtr& child : playBranch(scene)->children())
        if (child->name() == name)
            found.push_back(child);
    return found;
}

int beamCount(const Scene& scene) {
    return int(childrenNamed(scene, "Laser beam").size());
}

bool interiorShown(const Scene& scene) {
    // The interior counts as shown only when it exists and is not hidden; the tests expect it
    // shown during a round and gone or hidden after stop.
    NodePtr interior = scene.rootNode()->childNamed("OAInterior");
    return interior && !interior->isHidden();
}

// A small play view on the preview scene of a layout; the test owns the clock and the frames.
class PlayViewTest : public ::testing::Test {
protected:
    // The order matters: the application must exist before the widget, the window must be exposed
    // before the round starts, and the online link is set before startWithLayout so the round
    // begins with it. Stopping the frame timer and continuous rendering afterwards leaves only the
    // test's own ticks to advance anything.
    void start(const nlohmann::json& layout, std::optional<OnlineLink> online = std::nullopt) {
        application();
        scene = buildPreviewScene(layout);
        view = std::make_unique<ArenaPlayView>();
        // The view reads time only through this lambda, so changing the member clock is the single
        // way time passes.
        view->setClock([this] { return clock; });
        view->setScene(scene);
        view->resize(640, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        if (online)
            view->setOnline(std::move(*online));
        view->startWithLayout(layout);
        view->stopFrameTimer(); // the test steps the frames itself
        view->setRendersContinuously(false);
    }
    void SetUp() override { start(defaultLayout()); }

    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            // One frame is 1/60 s of clock, so frames(30) is half a second and frames(8 * 60) is
            // eight seconds.
            clock += 1.0 / 60;
            view->tick();
        }
    }
    void key(Qt::Key which, QEvent::Type type = QEvent::KeyPress, bool repeat = false) {
        // The repeat flag lets a test send auto-repeat pairs, which the view must ignore.
        QKeyEvent event(type, which, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(view.get(), &event);
    }
    void press(Qt::Key which) {
        key(which);
        key(which, QEvent::KeyRelease);
    }
    // Turns the player to look at a point.
    void aimAt(const play::Vec& target) {
        const play::Vec& eye = view->round().player;
        const double dx = target.x - eye.x, dy = target.y - eye.y, dz = target.z - eye.z;
        // Yaw 0 looks along -z, so a target straight ahead at a smaller z gives atan2(0, positive)
        // = 0. A target 1 m to the right (dx = 1, dz = 0) gives atan2(-1, 0) = -π/2, matching the
        // negative yaw a right turn produces. Pitch is the angle of the height difference over the
        // horizontal distance.
        view->aim(std::atan2(-dx, -dz), std::atan2(dy, std::hypot(dx, dz)));
    }
    QPushButton* button(const QString& title) const { return buttonTitled(*view, title); }

    // Starts well above zero, so no time the view computes begins at zero.
    double clock = 100;
    ScenePtr scene;
    std::unique_ptr<ArenaPlayView> view;
};

TEST_F(PlayViewTest, OpensPausedOnTheBriefingWithTheHudAtTheStart) {
    EXPECT_TRUE(view->isPaused());
    EXPECT_FALSE(view->isCaptured());
    const ArenaPlayView::Shown shown = view->shown();
    EXPECT_TRUE(shown.pauseVisible);
    EXPECT_FALSE(shown.crosshairVisible);
    EXPECT_EQ(shown.pause.title, QStringLiteral("LASER TAG / SOLO"));
    EXPECT_EQ(shown.pause.button, QStringLiteral("Enter arena"));
    EXPECT_TRUE(shown.pause.resumable);
    EXPECT_EQ(shown.numbers, QStringLiteral("SHIELD 100    TAGS 0 / 5    TIME 03:00    SCORE 0000"));
    EXPECT_EQ(shown.mission, QStringLiteral("01 / TAG THE FIVE PATROL DRONES"));
    EXPECT_EQ(shown.help, play::helpText);

    ASSERT_NE(playBranch(*scene), nullptr);
    EXPECT_EQ(view->pointOfView(), playBranch(*scene)->childNamed("Player camera"));
    EXPECT_TRUE(interiorShown(*scene));
    const std::vector<NodePtr> drones = childrenNamed(*scene, "Patrol drone");
    ASSERT_EQ(drones.size(), 5u);
    EXPECT_FLOAT_EQ(drones[2]->position().x, 20.0f);
    EXPECT_FLOAT_EQ(drones[2]->position().z, 12.5f);
    // The player starts at z 23.2, and drone 2 stands at x 20, z 12.5, the 10.7 m the location
    // line reports.
    EXPECT_FLOAT_EQ(view->pointOfView()->position().z, 23.2f);
    const auto* hud = view->findChild<PlayHUD*>();
    ASSERT_NE(hud, nullptr);
    EXPECT_TRUE(hud->testAttribute(Qt::WA_TransparentForMouseEvents));

    // Paused: the round does not move, mouse movement does not turn the view.
    frames(30);
    EXPECT_EQ(view->round().elapsed, 0);
    QTest::mouseMove(view.get(), QPoint(10, 10));
    // Neither a real mouse move nor a direct call turns the view while paused.
    view->mouseMoved(QPointF(50, 20));
    EXPECT_EQ(view->round().yaw, 0);
}

TEST_F(PlayViewTest, MouseLookTurnsByTheDistanceFromTheCentreAndWarpsBack) {
    // The HUD lets the mouse through to the view; the panel's buttons take their own clicks.
    QPushButton* enter = button(QStringLiteral("Enter arena"));
    ASSERT_NE(enter, nullptr);
    // The point hit in the view's corner resolves to the view itself, not the HUD above it,
    // because the HUD is transparent for mouse events.
    EXPECT_EQ(QApplication::widgetAt(view->mapToGlobal(QPoint(40, 40))), view.get());
    EXPECT_EQ(QApplication::widgetAt(enter->mapToGlobal(QPoint(10, 10))), enter);
    QTest::mouseClick(enter, Qt::LeftButton);
    ASSERT_FALSE(view->isPaused());
    EXPECT_EQ(view->round().shots, 0) << "the click on the panel is no trigger pull";
    EXPECT_EQ(view->cursor().shape(), Qt::BlankCursor);
    const QPointF centre(320, 200);
    // An offset of (40, 20) from the centre turns yaw by -0.1 and pitch by -0.05, that is 0.0025
    // rad per pixel, negative for right and for down.
    QMouseEvent move(QEvent::MouseMove, centre + QPointF(40, 20), view->mapToGlobal(centre + QPointF(40, 20)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &move);
    EXPECT_NEAR(view->round().yaw, -0.1, 1e-12) << "right turns right";
    EXPECT_NEAR(view->round().pitch, -0.05, 1e-12) << "down looks down";
    // After each move the cursor is warped back to the centre, so the next move measures from
    // there again.
    EXPECT_EQ(QCursor::pos(), view->mapToGlobal(centre.toPoint()));

    // Far down: the pitch stops at the limit.
    view->mouseMoved(QPointF(0, 5000));
    // 5000 px down would be -12.5 rad, but the pitch clamps at -1.25.
    EXPECT_EQ(view->round().pitch, -1.25);
    press(Qt::Key_Escape);
    EXPECT_NE(view->cursor().shape(), Qt::BlankCursor);
    view->mouseMoved(QPointF(40, 0));
    EXPECT_NEAR(view->round().yaw, -0.1, 1e-12) << "no turning while paused";
}

TEST_F(PlayViewTest, EscapeReturnAndRDriveThePausePanel) {
    press(Qt::Key_Return);
    EXPECT_FALSE(view->isPaused());
    EXPECT_TRUE(view->isCaptured());
    EXPECT_FALSE(view->shown().pauseVisible);
    EXPECT_TRUE(view->shown().crosshairVisible);
    frames(5);

    press(Qt::Key_Escape);
    EXPECT_TRUE(view->isPaused());
    EXPECT_FALSE(view->isCaptured());
    EXPECT_EQ(view->shown().pause.button, QStringLiteral("Resume round"));
    press(Qt::Key_Escape);
    EXPECT_FALSE(view->isPaused());

    // A 2 s stall advances the round by 0.1 s only.
    const double before = view->round().elapsed;
    clock += 2;
    view->tick();
    // The clock jumped 2 s, but one tick advances the round by 0.1 s at most.
    EXPECT_NEAR(view->round().elapsed - before, 0.1, 1e-12);

    // R mid-round starts a new round at once, mouse captured.
    key(Qt::Key_A);
    frames(10);
    key(Qt::Key_A, QEvent::KeyRelease);
    // Ten frames of A move the player off x 20, so the restart below has something to undo.
    ASSERT_NE(view->round().player.x, 20);
    press(Qt::Key_R);
    EXPECT_FALSE(view->isPaused());
    EXPECT_TRUE(view->isCaptured());
    EXPECT_EQ(view->round().elapsed, 0);
    EXPECT_EQ(view->round().player.x, 20);

    // The clock runs out: the result panel.
    view->setTimeLeft(0.05);
    frames(5);
    EXPECT_EQ(view->round().state, 2);
    EXPECT_TRUE(view->isPaused());
    ArenaPlayView::Shown shown = view->shown();
    EXPECT_TRUE(shown.pauseVisible);
    EXPECT_EQ(shown.pause.title, QStringLiteral("ROUND OVER"));
    EXPECT_EQ(
        shown.pause.text,
        QStringLiteral(
            "Time expired.\n\nScore: 0    Tags: 0 / 5    Shots: 0\nRestart to play this layout again."));
    EXPECT_EQ(shown.pause.button, QStringLiteral("Round finished"));
    EXPECT_FALSE(shown.pause.resumable);

    // A finished round cannot be resumed, by key or by button.
    press(Qt::Key_Escape);
    press(Qt::Key_Return);
    view->resume();
    EXPECT_TRUE(view->isPaused());
    EXPECT_TRUE(view->shown().pauseVisible);

    button(QStringLiteral("Restart round"))->click();
    EXPECT_FALSE(view->isPaused());
    EXPECT_TRUE(view->isCaptured());
    EXPECT_EQ(view->round().state, 0);
    EXPECT_EQ(view->round().remaining, 180.0);
}

TEST_F(PlayViewTest, PhysicalKeysCountWhateverTheyType) {
    view->resume();
    // The W position on a French keyboard types Z.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, 25, 0, 0);
    QApplication::sendEvent(view.get(), &down);
    EXPECT_TRUE(view->held(keycode::W));
    frames(30);
    // Half a second of walking must carry the player more than 1 m from the start at z 23.2.
    EXPECT_LT(view->round().player.z, 23.2 - 1.0);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Z, Qt::NoModifier, 25, 0, 0);
    QApplication::sendEvent(view.get(), &up);
    EXPECT_FALSE(view->held(keycode::W));
}

TEST_F(PlayViewTest, AClickWhilePausedNeverFires) {
    // Both a real click and a direct mouseDown while paused fire nothing, even after two frames.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(160, 100));
    view->mouseDown();
    frames(2);
    EXPECT_EQ(view->round().shots, 0);
    EXPECT_EQ(beamCount(*scene), 0);

    // Playing, a click anywhere (the HUD lets it through) fires once; only the primary button tags.
    view->resume();
    // Right, middle and back clicks must leave the shot count at zero; only the left button fires.
    for (Qt::MouseButton other : {Qt::RightButton, Qt::MiddleButton, Qt::BackButton})
        QTest::mouseClick(view.get(), other, {}, QPoint(40, 30));
    EXPECT_EQ(view->round().shots, 0);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(40, 30));
    EXPECT_EQ(view->round().shots, 1);
    frames(1);
    // The beam for the shot is added to the scene by the next frame, not at the click.
    EXPECT_EQ(beamCount(*scene), 1);
}

TEST_F(PlayViewTest, OnlineInputGoesOutThirtyTimesASecondWhateverTheTimerPeriod) {
    int sent = 0;
    // Each timer period gets a fresh view through start() and runs 3 s of clock. With input sent
    // 30 times a second, the link must see about 90 sends whatever the step.
    for (const double step : {0.016, 1.0 / 60, 0.021}) {
        SCOPED_TRACE(step);
        sent = 0;
        OnlineLink link;
        link.sendInput = [&](const PlayInput&) { ++sent; };
        ASSERT_NO_FATAL_FAILURE(start(defaultLayout(), link));
        // Rounds to whole ticks: 3 / 0.021 = 142.86 gives 143 steps, or 3.003 s.
        const int steps = int(std::lround(3.0 / step));
        for (int i = 0; i < steps; ++i) {
            clock += step;
            view->tick();
        }
        EXPECT_NEAR(sent, 90, 1);
    }
}

TEST_F(PlayViewTest, KeysAreReleasedWhenThePauseComes) {
    view->resume();
    key(Qt::Key_W);
    key(Qt::Key_Left);
    EXPECT_TRUE(view->held(keycode::W));
    press(Qt::Key_Escape);
    // Every code from 0 to 127 must be released by the pause, not just W and Left.
    for (int code = 0; code < 128; ++code)
        EXPECT_FALSE(view->held(code)) << code;

    // The application going to the background pauses; the key let go there never arrives.
    view->resume();
    key(Qt::Key_D);
    // Emitting the signal by hand stands in for the application going to the background.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(view->isPaused());
    EXPECT_FALSE(view->held(keycode::D));
    const double elapsed = view->round().elapsed;
    view->resume();
    frames(10);
    // x stays at 20 after ten frames only if the pause dropped D from the held keys.
    EXPECT_EQ(view->round().player.x, 20) << "D no longer held";
    EXPECT_GT(view->round().elapsed, elapsed);

    // The window losing focus pauses too; while paused it changes nothing.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(view.get(), &deactivate);
    EXPECT_TRUE(view->isPaused());
    EXPECT_EQ(view->shown().pause.button, QStringLiteral("Resume round"));
    // A focus loss while already paused must keep the panel up.
    view->lostFocus();
    EXPECT_TRUE(view->isPaused());
    EXPECT_TRUE(view->shown().pauseVisible);
}

TEST_F(PlayViewTest, HoldingSpaceFiresAtThePressAndEveryFourteenthFrame) {
    view->resume();
    // Aims steeply down at the floor, so the shots hit nothing and the round keeps going for all
    // 42 frames.
    view->aim(view->round().yaw, -1.2); // at the floor, so no drone is tagged and no round ends
    key(Qt::Key_Space);
    EXPECT_EQ(view->round().shots, 1);
    std::vector<int> firedAt;
    for (int frame = 1; frame <= 42; ++frame) {
        const int shots = view->round().shots;
        frames(1);
        if (view->round().shots != shots)
            firedAt.push_back(frame);
        // Auto-repeat release and press pairs after every frame must neither restart nor reset the
        // fire cooldown.
        key(Qt::Key_Space, QEvent::KeyRelease, true); // the key repeat's pairs change nothing
        key(Qt::Key_Space, QEvent::KeyPress, true);
    }
    // With shots at the press and then at frames 14, 28 and 42, the total is four; the 30 frames
    // after the release add none.
    EXPECT_EQ(firedAt, (std::vector<int>{14, 28, 42}));
    key(Qt::Key_Space, QEvent::KeyRelease);
    frames(30);
    EXPECT_EQ(view->round().shots, 4);
}

TEST_F(PlayViewTest, BeamsNeverPileUp) {
    view->resume();
    // A shield this large lets the drones fire for the full 600 frames without the round ending.
    view->setShield(1 << 30); // ten seconds under fire without the round ending
    key(Qt::Key_Space);
    int most = 0;
    for (int frame = 0; frame < 600; ++frame) {
        frames(1);
        most = std::max(most, beamCount(*scene));
    }
    // Ten seconds of held Space fire at least 40 shots, yet no more than four beams ever stand at
    // once, and each one left is still visible.
    EXPECT_GE(view->round().shots, 40);
    EXPECT_GE(most, 1);
    EXPECT_LE(most, 4);
    EXPECT_LE(beamCount(*scene), 4);
    for (const NodePtr& beam : childrenNamed(*scene, "Laser beam"))
        EXPECT_GT(beam->opacity(), 0.0f);
}

TEST_F(PlayViewTest, StopIsIdempotentAndEndsTheFrameStep) {
    view->resume();
    // The view's only child timer is the frame step's, so finding none later shows stop removed
    // it.
    ASSERT_EQ(view->findChildren<QTimer*>().size(), 1); // the frame step's
    view->stop();
    EXPECT_TRUE(view->isStopped());
    EXPECT_FALSE(view->isCaptured());
    // Runs pending deferred deletions, so a timer queued for deletion by stop is gone before the
    // check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view->findChildren<QTimer*>().isEmpty());
    EXPECT_EQ(playBranch(*scene), nullptr);
    EXPECT_FALSE(interiorShown(*scene));
    const std::size_t editorNodes = scene->rootNode()->children().size();
    // A second stop and five more frames must leave both the round's time and the editor's nodes
    // unchanged.
    view->stop();
    frames(5);
    EXPECT_EQ(view->round().elapsed, 0);
    EXPECT_EQ(scene->rootNode()->children().size(), editorNodes);
}

class ScriptedRoundTest : public PlayViewTest {
protected:
    void SetUp() override { start(openLayout()); }
};

TEST_F(ScriptedRoundTest, TaggingEveryDroneAndHoldingTheCentreSecuresTheArena) {
    press(Qt::Key_Return);
    for (std::size_t i = 0; i < 5; ++i) {
        // Also lets the previous shot's cooldown pass, so mouseDown fires at once and the drone is
        // already down on the next line.
        frames(14); // the cooldown
        aimAt(view->round().bots[i].position);
        view->mouseDown();
        EXPECT_FALSE(view->round().bots[i].alive) << "drone " << i;
        frames(1);
        // The crosshair changes to × after a tag.
        EXPECT_EQ(view->shown().crosshair, QStringLiteral("×"));
        EXPECT_EQ(view->shown().banner, QStringLiteral("TAG CONFIRMED"));
    }
    EXPECT_EQ(view->round().tags, 5);
    EXPECT_EQ(view->shown().mission, QStringLiteral("02 / HOLD THE CENTRAL OBJECTIVE"));
    for (const NodePtr& drone : childrenNamed(*scene, "Patrol drone"))
        EXPECT_TRUE(drone->isHidden());

    // Walk to the centre: 10.7 m at 3.6 m/s, then hold.
    view->aim(0, 0);
    key(Qt::Key_W);
    // Three seconds at the most: a player that stops walking fails here instead of looping on.
    for (int frame = 0; frame < 180 && view->round().player.z > 12.6; ++frame)
        frames(1);
    ASSERT_LE(view->round().player.z, 12.6);
    key(Qt::Key_W, QEvent::KeyRelease);
    // Twenty frames after stopping, the banner must report the capture in progress.
    frames(20);
    EXPECT_EQ(view->shown().banner, QStringLiteral("CAPTURING OBJECTIVE…"));
    // Eight seconds of holding the centre end the round in state 1, paused on the result.
    frames(8 * 60);
    EXPECT_EQ(view->round().state, 1);
    EXPECT_TRUE(view->isPaused());
    const ArenaPlayView::Shown shown = view->shown();
    EXPECT_EQ(shown.pause.title, QStringLiteral("ARENA SECURED"));
    EXPECT_TRUE(shown.pause.text.contains(QStringLiteral("Score: 1000    Tags: 5 / 5")));
    EXPECT_EQ(shown.pause.button, QStringLiteral("Objective complete"));
    // The score shows in the HUD line too: 1000 in its last ten characters.
    EXPECT_EQ(shown.numbers.right(10), QStringLiteral("SCORE 1000"));
}

TEST_F(ScriptedRoundTest, ADroneHitFlashesTheShieldAndDrawsARedBeam) {
    press(Qt::Key_Return);
    // The second drone stands 12.7 m away in the open and first fires after 4.6 s.
    // Bounded by frames, not by the round's clock, which a paused round would never advance.
    for (int frame = 0; frame < 6 * 60 && view->round().health == 100; ++frame)
        frames(1);
    // A single drone hit takes the shield from 100 to 90.
    EXPECT_EQ(view->round().health, 90);
    EXPECT_EQ(view->shown().banner, QStringLiteral("SHIELD HIT — FIND COVER"));
    // While the hit flashes, the numbers line turns red and the banner reports the hit.
    EXPECT_EQ(view->shown().numbersColour, QColor(0xFF, 0x75, 0x62));
    EXPECT_TRUE(view->shown().numbers.startsWith(QStringLiteral("SHIELD 090")));
    ASSERT_EQ(beamCount(*scene), 1);
    // The drone's beam is the last child added to the Play branch.
    const NodePtr beam = playBranch(*scene)->children().back();
    EXPECT_EQ(beam->geometry()->materials().front()->diffuse.color(), QColor(0xFF, 0x5F, 0x45));
    // Half way between the drone and the eye.
    EXPECT_NEAR(beam->position().z, (12.5 + 23.2) / 2, 0.4);

    frames(30); // 0.5 s: the flash is over, the beam gone
    EXPECT_EQ(view->shown().banner, QString());
    // The numbers line goes back to its normal colour once the flash is over.
    EXPECT_EQ(view->shown().numbersColour, QColor(0xEA, 0xF1, 0xDF));
    EXPECT_EQ(beamCount(*scene), 0);
}

} // namespace
} // namespace arena::test
