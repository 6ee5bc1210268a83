#pragma once

// The first-person view in which a layout is played: a scene view over the editor's own scene
// that adds one branch of nodes (camera, held laser, drones, beams) under `playRoot`, a HUD
// overlay that lets the mouse through, and a pause panel that is also the briefing and the
// result. A view serves one play-through; playing again makes a new one.

#include "game/game.h"
#include "render/scene_view.h"
#include "scenegraph/material.h"

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;

namespace arena {

// The transparent overlay that holds the HUD labels; clicks and mouse movement pass through
// it to the view beneath.
class PlayHUD : public QWidget {
    Q_OBJECT
public:
    explicit PlayHUD(QWidget* parent = nullptr);
};

// What an online match sends each input period; the room client fills it into its message.
struct PlayInput {
    double forward = 0;
    double side = 0;
    double yaw = 0;
    double pitch = 0;
    bool sprint = false;
    bool fire = false;
};

class ArenaPlayView : public SceneView {
    Q_OBJECT
public:
    explicit ArenaPlayView(QWidget* parent = nullptr);
    ~ArenaPlayView() override;

    // Builds the round from the layout and opens it paused on the briefing. The scene (the
    // editor's, already dressed) must be set first; `network` and `onExit` too, when wanted.
    void startWithLayout(const nlohmann::json& layout);

    void tick();
    void syncScene();
    void displayHUD();
    void showPause();
    void captureMouse();
    void releaseMouse();
    void laser(const play::Shot& shot);
    // The three fixed views of the interior as arena-interior-0.png … -2.png in `directory`,
    // created with its parents, each file replaced atomically. An image that fails is skipped and
    // the next one tried; returns how many were written, with the first failure's reason in
    // `failure` when given.
    int writeReferenceImages(const QString& directory, QString* failure = nullptr);

    // Seconds of the clock the frame step and the beams' fades share; tests set their own.
    double now() const { return time(); }

    // Key and mouse handling, reachable without going through Qt's event delivery.
    void keyDown(QKeyEvent* event);
    void keyUp(QKeyEvent* event);
    void mouseMoved(QPointF delta);
    void mouseDown();

public slots:
    void resume();
    void restart();
    void exit();
    void stop();
    void lostFocus();

public:
    play::Game game;
    std::array<bool, 128> keys{};
    bool captured = false;
    bool paused = true;
    bool stopped = false;
    double lastTime = 0;
    double hitFlash = 0;
    double damageFlash = 0;
    double netSend = 0;
    bool netFire = false;
    bool netFirst = false;
    // The room connection; null for a solo round. Its presence switches every online branch.
    QObject* network = nullptr;
    std::function<void()> onExit;
    QTimer* timer = nullptr;
    NodePtr playRoot;
    NodePtr fpsCamera;
    NodePtr weapon;
    std::vector<NodePtr> drones;
    PlayHUD* hud = nullptr;
    QLabel* mission = nullptr;
    QLabel* numbers = nullptr;
    QLabel* help = nullptr;
    QLabel* crosshair = nullptr;
    QLabel* banner = nullptr;
    QLabel* location = nullptr;
    QWidget* pausePanel = nullptr;
    QLabel* pauseTitle = nullptr;
    QLabel* pauseText = nullptr;
    QPushButton* resumeButton = nullptr;
    QPushButton* restartButton = nullptr;
    QPushButton* exitButton = nullptr;
    // Online only: the last state message applied, and the other players' figures by id (the
    // id's JSON text, so that ids compare by value as received).
    nlohmann::json netState;
    std::map<std::string, NodePtr> players;

    // Online hooks, set by the match glue together with `network`: the frame step hands each
    // input period to sendInput (skipped while networkClosed answers true), and showPause asks
    // onlinePause to fill the panel.
    std::function<void(const PlayInput&)> sendInput;
    std::function<bool()> networkClosed;
    std::function<void()> onlinePause;
    std::function<void()> closeNetwork;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildPlayNodes();
    void buildOverlay();
    void layoutOverlay();
    void networkTick(double dt);
    void fireTrigger();
    bool held(int code) const { return keys[std::size_t(code)]; }
    QPoint viewCentre() const;
};

// A plain physically based material in an sRGB colour, glowing in it at `glow` when nonzero.
MaterialPtr surface(std::uint32_t colour, double glow);

// One HUD or panel label: semibold, at `size` pixels, in an sRGB colour, added to `parent` at
// `frame` (Qt's top-left coordinates).
QLabel* label(QWidget* parent, const QString& text, QRect frame, double size, std::uint32_t colour);

} // namespace arena
