#pragma once

// The first-person view in which a layout is played: a scene view over the editor's own scene
// that adds one branch of nodes, "Play" (camera, held laser, drones, beams), a HUD
// overlay that lets the mouse through, and a pause panel that is also the briefing and the
// result. A view serves one play-through; playing again makes a new one.

#include "game/game.h"
#include "playview/hud_text.h"
#include "render/scene_view.h"
#include "scenegraph/material.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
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

// An online round's link to its room, given by the match glue before the round starts. The view
// never sees the room client: it hands its input out and asks how the match stands.
struct OnlineLink {
    std::function<void(const PlayInput&)> sendInput; // each input period, unless closed
    std::function<bool()> closed;                    // a closed match cannot be resumed
    std::function<play::PauseContent()> pause;       // what the pause panel says
    std::function<void()> close;                     // play has stopped
};

// One state of an online match, as the view shows it.
struct OnlineState {
    // The local player, when the state lists them. The heading turns the view on the first state
    // only; after that the player aims.
    struct Player {
        play::Vec position;
        double yaw = 0;
        int health = 0;
        int tags = 0;
        QString banner;
        QString location;
    };
    std::optional<Player> player;
    std::vector<play::Shot> shots;
    double hitFlash = 0; // seconds of hit marker, when a shot of the local player hit
    QString mission;
    QString numbers;
};

class ArenaPlayView : public SceneView {
    Q_OBJECT
public:
    explicit ArenaPlayView(QWidget* parent = nullptr);
    ~ArenaPlayView() override;

    // Makes the round an online one, which the server owns: no drones, no local restart. Must
    // come before startWithLayout.
    void setOnline(OnlineLink link);
    // Runs once play has stopped on "Back to editor"; it may delete the view.
    void setOnExit(std::function<void()> onExit);
    // Builds the round from the layout and opens it paused on the briefing. The scene (the
    // editor's, already dressed) must be set first.
    void startWithLayout(const nlohmann::json& layout);

    void tick();
    void showPause();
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

    // Online: mirrors one state of the match into the player, the beams and the HUD.
    void showOnlineState(const OnlineState& state);
    // Adds a node to the round's branch, which leaves the scene with the round (online: the other
    // players' figures).
    void addToRound(NodePtr node);

    // What the HUD and the pause panel show.
    struct Shown {
        QString mission, location, numbers, help, crosshair, banner;
        QColor numbersColour;
        bool crosshairVisible = false;
        bool pauseVisible = false;
        play::PauseContent pause; // `resumable`: whether the resume button is enabled
        bool restartable = false;
    };
    Shown shown() const;
    const play::Game& round() const { return game; }
    // Whether the key at `code` of the key table (keycode::) is held down.
    bool held(int code) const { return code >= 0 && code < int(keys.size()) && keys[std::size_t(code)]; }
    bool isPaused() const { return paused; }
    bool isCaptured() const { return captured; }
    bool isStopped() const { return stopped; }
    bool isOnline() const { return online; }

    // For tests, tools and benchmarks that step the frames themselves with tick() and stage the
    // moment they need; each change shows from the next frame.
    void stopFrameTimer();
    void aim(double yaw, double pitch);
    void setTimeLeft(double seconds);
    void setShield(int health);

public slots:
    void resume();
    void restart();
    void exit();
    void stop();
    void lostFocus();

private:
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
    // Switches every online branch; the link does the talking.
    bool online = false;
    OnlineLink link;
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
    void syncScene();
    void displayHUD();
    void captureMouse();
    void releaseMouse();
    void laser(const play::Shot& shot);
    void networkTick(double dt);
    void fireTrigger();
    QPoint viewCentre() const;
};

// A plain physically based material in an sRGB colour, glowing in it at `glow` when nonzero.
MaterialPtr surface(std::uint32_t colour, double glow);

// One HUD or panel label: semibold, at `size` pixels, in an sRGB colour, added to `parent` at
// `frame` (Qt's top-left coordinates).
QLabel* label(QWidget* parent, const QString& text, QRect frame, double size, std::uint32_t colour);

} // namespace arena
