// The play view's frame step, input, HUD and pause panel.
#include "playview/hud_text.h"
#include "playview/key_codes.h"
#include "playview/play_view.h"
#include "scenegraph/action.h"
#include "scenegraph/primitives.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace arena {

namespace {

constexpr double kTurnRate = 1.7;  // rad/s, arrow keys
constexpr double kPitchRate = 1.2; // rad/s, arrow keys
// Pitch bound in radians, applied by the arrow keys, the mouse and aim alike, so the view always
// stops short of straight up or down (about 1.571).
constexpr double kPitchLimit = 1.25;
// A movement of 100 units turns the view by 0.25 rad.
constexpr double kLookPerUnit = 0.0025; // rad per unit of mouse movement
// Seconds the hit marker shows; tick and networkTick wear it down by dt each frame.
constexpr double kHitFlash = 0.22;
// Seconds the numbers stay in the damage colour after a hostile shot; only the solo tick wears it
// down.
constexpr double kDamageFlash = 0.4;
// Online input is sent at most 30 times a second.
constexpr double kInputPeriod = 1.0 / 30;
// Seconds a beam takes to fade before it is removed from the round.
constexpr double kBeamFade = 0.12;

// Narrows the game's coordinates to the scene's floats.
Vec3 toScene(const play::Vec& v) {
    return {float(v.x), float(v.y), float(v.z)};
}

// Palette writes cost a relayout; the HUD is written every frame.
void setColour(QLabel* label, std::uint32_t colour) {
    const QColor wanted = rgbColor(colour);
    if (label->palette().color(QPalette::WindowText) == wanted)
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, wanted);
    label->setPalette(palette);
}

// Text and colour follow the same test, so the marker and its colour switch together when hitFlash
// reaches zero.
void showCrosshair(QLabel* crosshair, double hitFlash) {
    crosshair->setText(hitFlash > 0 ? QStringLiteral("×") : QStringLiteral("+"));
    setColour(crosshair, hitFlash > 0 ? 0xFFCA75 : 0xDAFBEA);
}

} // namespace

void ArenaPlayView::tick() {
    if (stopped)
        return;
    const double t = now();
    // A stall of two seconds counts as 0.1 s, so nothing jumps across the arena; a clock that
    // steps backwards gives 0.
    const double dt = std::clamp(t - lastTime, 0.0, 0.1);
    lastTime = t;
    // Beams finish on the frame clock too, so none pile up while nothing is drawn.
    if (playRoot)
        advanceActions(*playRoot, t);

    // The server steps an online round, so the local game is never updated here; only the aim,
    // input and beams run.
    if (online) {
        networkTick(dt);
        return;
    }
    // A paused solo round freezes the game and the HUD, while the beams above keep fading.
    if (paused)
        return;

    // held gives 0 or 1, so each axis is -1, 0 or 1.
    game.yaw += dt * (held(keycode::Left) - held(keycode::Right)) * kTurnRate;
    game.pitch = std::clamp(game.pitch + dt * (held(keycode::Up) - held(keycode::Down)) * kPitchRate,
                            -kPitchLimit, kPitchLimit);
    const bool sprint = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
    game.update(dt, held(keycode::W) - held(keycode::S), held(keycode::D) - held(keycode::A), sprint);
    // Holding Space keeps firing as often as game.fire allows; the first shot of a press already
    // came from keyDown.
    if (held(keycode::Space) && game.fire())
        hitFlash = kHitFlash;
    // Every shot of this step is drawn once and then cleared, so none is drawn twice on a later
    // frame.
    for (const play::Shot& shot : game.events) {
        laser(shot);
        if (shot.hostile)
            damageFlash = kDamageFlash;
    }
    game.events.clear();
    hitFlash = std::max(hitFlash - dt, 0.0);
    damageFlash = std::max(damageFlash - dt, 0.0);
    syncScene();
    displayHUD();
    // A nonzero state ends the round: the panel shows the result, and since paused is now set,
    // later ticks stop at the check above.
    if (game.state != 0)
        showPause();
}

void ArenaPlayView::networkTick(double dt) {
    // While paused the view no longer turns, but the aim is still sent below.
    if (!paused) {
        game.yaw += (held(keycode::Left) - held(keycode::Right)) * dt * kTurnRate;
        game.pitch = std::clamp(game.pitch + (held(keycode::Up) - held(keycode::Down)) * dt * kPitchRate,
                                -kPitchLimit, kPitchLimit);
    }
    netSend += dt;
    const bool closed = link.closed && link.closed();
    // At 60 frames two frames make 1/30 s and send once, leaving 0; after a 0.1 s frame the total
    // is 0.1, one input goes and the remainder is capped at 1/30, so the next frame sends again.
    if (netSend >= kInputPeriod && !closed) {
        // Keep the remainder so the rate holds at 30 a second whatever the timer's period; a
        // long frame sends once rather than in a burst.
        netSend = std::min(netSend - kInputPeriod, kInputPeriod);
        PlayInput input;
        input.yaw = game.yaw;
        input.pitch = game.pitch;
        // While paused only the aim is sent; movement, sprint and fire stay zero.
        if (!paused) {
            input.forward = held(keycode::W) - held(keycode::S);
            input.side = held(keycode::D) - held(keycode::A);
            input.sprint = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
            // netFire holds a tap that came between sends and is cleared only once an input has
            // gone.
            input.fire = netFire || held(keycode::Space);
        }
        if (link.sendInput)
            link.sendInput(input);
        netFire = false;
    }
    // Online, only the hit marker decays here; the HUD text and colour come from showOnlineState.
    hitFlash = std::max(hitFlash - dt, 0.0);
    if (crosshair)
        showCrosshair(crosshair, hitFlash);
    syncScene();
}

// Shared by a Space press and a left click.
void ArenaPlayView::fireTrigger() {
    if (online)
        netFire = true;
    else if (game.fire())
        hitFlash = kHitFlash;
}

void ArenaPlayView::keyPressEvent(QKeyEvent* event) {
    keyDown(event);
}

void ArenaPlayView::keyReleaseEvent(QKeyEvent* event) {
    keyUp(event);
}

void ArenaPlayView::keyDown(QKeyEvent* event) {
    // Ctrl chords go to the scene view and are never held in the key table.
    if (event->modifiers() & Qt::ControlModifier) {
        SceneView::keyPressEvent(event);
        return;
    }
    event->accept();
    // Codes outside the key table are ignored for the held state.
    const int code = keycode::fromEvent(event->nativeScanCode(), event->key());
    if (code == keycode::Escape) {
        if (paused)
            resume();
        else
            showPause();
        return;
    }
    // A held R restarts once; restart itself does nothing online or after stop.
    if (code == keycode::R && !event->isAutoRepeat()) {
        restart();
        return;
    }
    // Return acts only on the pause panel; during play it is just marked held.
    if (code == keycode::Return && paused) {
        resume();
        return;
    }
    // Fires once per real press, never on auto-repeat.
    if (code == keycode::Space && !paused && !event->isAutoRepeat())
        fireTrigger();
    if (code >= 0 && code < int(keys.size()))
        keys[std::size_t(code)] = true;
}

void ArenaPlayView::keyUp(QKeyEvent* event) {
    // X11 repeats a held key as release/press pairs; only the real release lets go.
    if (event->isAutoRepeat())
        return;
    const int code = keycode::fromEvent(event->nativeScanCode(), event->key());
    if (code >= 0 && code < int(keys.size()))
        keys[std::size_t(code)] = false;
}

QPoint ArenaPlayView::viewCentre() const {
    return {width() / 2, height() / 2};
}

// While captured the cursor is warped back to the centre after each move, so each delta is the
// movement since the last warp.
void ArenaPlayView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!captured || paused)
        return;
    // With the centre at (400,300) and the pointer at (410,300) the delta is (10,0), which lowers
    // yaw by 0.025 rad.
    const QPointF delta = event->position() - QPointF(viewCentre());
    if (delta.isNull())
        return; // our own warp arriving
    mouseMoved(delta);
    QCursor::setPos(mapToGlobal(viewCentre()));
}

void ArenaPlayView::mouseMoved(QPointF delta) {
    if (paused || !captured)
        return;
    // Moving right lowers yaw and moving down lowers pitch.
    game.yaw += delta.x() * -kLookPerUnit;
    game.pitch = std::clamp(game.pitch + delta.y() * -kLookPerUnit, -kPitchLimit, kPitchLimit);
}

void ArenaPlayView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton)
        mouseDown();
}

void ArenaPlayView::mouseDown() {
    if (paused)
        return;
    fireTrigger();
}

void ArenaPlayView::captureMouse() {
    if (captured)
        return;
    // Mouse tracking makes moves arrive without a button held.
    setFocus(Qt::OtherFocusReason);
    setMouseTracking(true);
    QCursor::setPos(mapToGlobal(viewCentre()));
    setCursor(Qt::BlankCursor);
    captured = true;
}

void ArenaPlayView::releaseMouse() {
    if (captured) {
        unsetCursor();
        captured = false;
    }
    // Keys are cleared even when not captured, so a key whose release goes elsewhere during a
    // pause does not stay held.
    keys.fill(false);
}

// Copies the game into the nodes; online only the camera and the laser follow, since other figures
// come through addToRound.
void ArenaPlayView::syncScene() {
    if (!fpsCamera)
        return;
    fpsCamera->setPosition(toScene(game.player));
    fpsCamera->setEulerAngles({float(game.pitch), float(game.yaw), 0});
    // The laser slides back with the cooldown: at 0 it sits at z -0.65, its rest position, and at
    // 1 at -0.53.
    weapon->setPosition({0.25f, -0.27f, float(game.weaponCooldown * 0.12 - 0.65)});
    if (online)
        return;
    // Drones beyond the bot count stay hidden; a dead bot's drone is hidden and keeps its last
    // position.
    for (std::size_t i = 0; i < drones.size(); ++i) {
        const bool alive = i < game.bots.size() && game.bots[i].alive;
        drones[i]->setHidden(!alive);
        if (alive)
            drones[i]->setPosition(toScene(game.bots[i].position));
    }
}

void ArenaPlayView::displayHUD() {
    if (online || !mission)
        return;
    mission->setText(play::missionText(game));
    numbers->setText(play::numbersText(game));
    setColour(numbers, damageFlash > 0 ? 0xFF7562 : 0xEAF1DF);
    location->setText(play::locationText(game));
    showCrosshair(crosshair, hitFlash);
    banner->setText(play::bannerText(game, hitFlash, damageFlash));
}

// The same panel serves as briefing, pause and result; online without a pause callback it keeps
// whatever it showed before.
void ArenaPlayView::showPause() {
    paused = true;
    releaseMouse();
    pausePanel->show();
    pausePanel->raise();
    crosshair->hide();
    if (online && !link.pause)
        return;
    const play::PauseContent content = online ? link.pause() : play::soloPause(game);
    pauseTitle->setText(content.title);
    pauseText->setText(content.text);
    resumeButton->setText(content.button);
    resumeButton->setEnabled(content.resumable);
}

void ArenaPlayView::resume() {
    // Refused once the round has ended or play has stopped, whether from Escape, Return or the
    // button.
    if (game.state != 0 || stopped)
        return;
    if (online && link.closed && link.closed())
        return; // a lost match cannot be re-entered
    paused = false;
    pausePanel->hide();
    crosshair->show();
    // Without this the first frame after a pause would count the whole pause, clamped to 0.1 s.
    lastTime = now();
    captureMouse();
}

void ArenaPlayView::restart() {
    if (online || stopped)
        return;
    game.restart();
    damageFlash = hitFlash = 0;
    syncScene();
    displayHUD();
    // resume then applies its own checks to the fresh round.
    resume();
}

// Reached from window deactivation and from the application leaving the active state.
void ArenaPlayView::lostFocus() {
    if (!paused && !stopped)
        showPause();
}

void ArenaPlayView::laser(const play::Shot& shot) {
    if (!playRoot)
        return;
    Vec3 start = toScene(shot.from);
    // The local player's beam starts at the laser rather than the eye: 0.18 right, 0.35 along the
    // view and 0.14 down; at yaw 0 the right vector is (1,0,0).
    if (!shot.hostile) {
        // From the eye to the muzzle of the held laser.
        const play::Vec view = play::viewDirection(game.yaw, game.pitch);
        const Vec3 right{float(std::cos(game.yaw)), 0, float(-std::sin(game.yaw))};
        start += right * 0.18f + toScene(view) * 0.35f + Vec3{0, -0.14f, 0};
    }
    const Vec3 end = toScene(shot.to);
    const float span = length(end - start);
    // The negated test also drops a NaN span, so no beam is built with no length or an unbounded
    // one.
    if (!(span > 0) || !std::isfinite(span))
        return;
    GeometryPtr beam = cylinder(0.013f, span, 6);
    beam->setMaterial(surface(shot.hostile ? 0xFF5F45 : 0x70FFE0, 2.0));
    NodePtr node = Node::create(std::move(beam));
    node->setName("Laser beam");
    // Centred between the ends and turned toward the end, so the cylinder runs from start to end.
    node->setPosition((start + end) * 0.5f);
    node->lookAt(end, {0, 1, 0}, {0, 1, 0});
    playRoot->addChild(node);
    // The fade and removal advance through advanceActions in tick, including while paused.
    node->runAction(Action::sequence({Action::fadeOut(kBeamFade), Action::removeFromParent()}));
}

void ArenaPlayView::showOnlineState(const OnlineState& state) {
    if (!playRoot)
        return;
    if (state.player) {
        game.player = state.player->position;
        // netFirst is set by startWithLayout, so only the first state turns the view; after that
        // the local aim wins.
        if (netFirst) {
            game.yaw = state.player->yaw;
            netFirst = false;
        }
        game.health = state.player->health;
        game.tags = state.player->tags;
        banner->setText(state.player->banner);
        location->setText(state.player->location);
    }
    for (const play::Shot& shot : state.shots)
        laser(shot);
    // A state only raises the marker; networkTick lets it run down.
    if (state.hitFlash > 0)
        hitFlash = state.hitFlash;
    mission->setText(state.mission);
    numbers->setText(state.numbers);
    syncScene();
}

// Dropped when no round has been started.
void ArenaPlayView::addToRound(NodePtr node) {
    if (playRoot)
        playRoot->addChild(std::move(node));
}

ArenaPlayView::Shown ArenaPlayView::shown() const {
    // Before the overlay is built every field keeps its default.
    if (!hud)
        return {};
    Shown seen;
    seen.mission = mission->text();
    seen.location = location->text();
    seen.numbers = numbers->text();
    seen.help = help->text();
    seen.crosshair = crosshair->text();
    seen.banner = banner->text();
    seen.numbersColour = numbers->palette().color(QPalette::WindowText);
    seen.crosshairVisible = crosshair->isVisible();
    seen.pauseVisible = pausePanel->isVisible();
    seen.pause = {pauseTitle->text(), pauseText->text(), resumeButton->text(), resumeButton->isEnabled()};
    seen.restartable = restartButton->isEnabled();
    return seen;
}

void ArenaPlayView::stopFrameTimer() {
    if (timer)
        timer->stop();
}

void ArenaPlayView::aim(double yaw, double pitch) {
    game.yaw = yaw;
    // Yaw is taken as given; pitch gets the same bound as the controls.
    game.pitch = std::clamp(pitch, -kPitchLimit, kPitchLimit);
}

void ArenaPlayView::setTimeLeft(double seconds) {
    game.remaining = seconds;
}

void ArenaPlayView::setShield(int health) {
    game.health = health;
}

} // namespace arena
