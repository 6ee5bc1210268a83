// The play view's set-up and teardown: play nodes, HUD, pause panel, timer and focus.
#include "playview/play_view.h"

#include "game/arena_setup.h"
#include "hall/dressing.h"
#include "hall/materials.h"
#include "playview/hud_text.h"
#include "scenegraph/primitives.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <chrono>
#include <nlohmann/json.hpp>

namespace arena {

namespace {

// A quarter turn, used to stand the drones' gimbal rings upright.
constexpr float kHalfPi = 1.5707963267948966f;

// The pause panel: an opaque rounded plate whose buttons take their own clicks.
class PausePlate : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The plate draws its own opaque body with 16-pixel rounded corners in a fixed colour.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(20, 35, 39));
        painter.drawRoundedRect(QRectF(rect()), 16, 16);
    }
};

// Gives the geometry its material before wrapping it in a named node.
NodePtr shape(GeometryPtr geometry, MaterialPtr material, const char* name) {
    geometry->setMaterial(std::move(material));
    NodePtr node = Node::create(std::move(geometry));
    node->setName(name);
    return node;
}

QPushButton* panelButton(QWidget* panel, const QString& title, QRect frame) {
    auto* button = new QPushButton(title, panel);
    button->setGeometry(frame);
    // The view keeps the keyboard: Space and Return must reach the round, not a focused button.
    button->setFocusPolicy(Qt::NoFocus);
    // With auto-default off, Return stays with keyDown instead of clicking a button.
    button->setAutoDefault(false);
    return button;
}

} // namespace

PlayHUD::PlayHUD(QWidget* parent)
    : QWidget(parent) {
    // Mouse-transparent with no system background, so the scene shows through and clicks reach the
    // view.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

// Emission uses the same colour and is set only for a nonzero glow, at glow's intensity.
MaterialPtr surface(std::uint32_t colour, double glow) {
    MaterialPtr material = Material::create();
    material->lightingModel = LightingModel::PhysicallyBased;
    material->diffuse.setColor(colour);
    material->roughness.setNumber(0.45f);
    material->metalness.setNumber(0.25f);
    if (glow != 0) {
        material->emission.setColor(colour);
        material->emission.intensity = float(glow);
    }
    return material;
}

QLabel* label(QWidget* parent, const QString& text, QRect frame, double size, std::uint32_t colour) {
    auto* label = new QLabel(text, parent);
    // Plain text, so HUD strings are never read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font(QStringLiteral("Inter"));
    font.setStyleHint(QFont::SansSerif);
    // Rounded to whole pixels: 12.5 gives 13.
    font.setPixelSize(int(size + 0.5));
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, rgbColor(colour));
    label->setPalette(palette);
    label->setGeometry(frame);
    return label;
}

ArenaPlayView::ArenaPlayView(QWidget* parent)
    : SceneView(parent) {
    // Strong focus lets the keys reach the view; camera control stays off because the round drives
    // the camera.
    setFocusPolicy(Qt::StrongFocus);
    setAllowsCameraControl(false);
    setMouseTracking(true);
}

ArenaPlayView::~ArenaPlayView() {
    stop();
}

void ArenaPlayView::setOnline(OnlineLink onlineLink) {
    // startWithLayout reads this flag, which is why setOnline must come first.
    online = true;
    link = std::move(onlineLink);
}

void ArenaPlayView::setOnExit(std::function<void()> leave) {
    onExit = std::move(leave);
}

void ArenaPlayView::startWithLayout(const nlohmann::json& layout) {
    keys.fill(false);
    stopped = false;
    // The round opens paused, so tick steps nothing until resume.
    paused = true;

    game.world = play::buildWorld(layout);

    // Without a scene an empty one is made to hold the round.
    if (!scene())
        setScene(Scene::create());
    // Every round node hangs under this branch, so stop removes the round from the scene in one
    // step.
    playRoot = Node::create("Play");
    scene()->rootNode()->addChild(playRoot);
    // Switched back off in stop.
    OASetInterior(*scene(), true);

    buildPlayNodes();
    setPointOfView(fpsCamera);
    setAllowsCameraControl(false);
    setPreferredFramesPerSecond(60);
    setRendersContinuously(true);

    buildOverlay();

    // Leaving the active application state pauses the round; stop disconnects this.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            lostFocus();
    });

    // Restarting before the first sync means the drones and HUD show the fresh round.
    game.restart();

    if (online) {
        // The server owns the round: no drones, no local restart.
        netFirst = true;
        for (const NodePtr& drone : drones)
            drone->setHidden(true);
        // The pause panel's restart is off online.
        restartButton->setEnabled(false);
    }

    syncScene();
    displayHUD();
    // The mouse is not captured until the player resumes from the briefing.
    showPause();

    lastTime = now();
    // Owned by the view; 1000/60 truncates to 16 ms, but tick measures real time, so the step does
    // not depend on it.
    timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(std::chrono::milliseconds(1000 / 60));
    connect(timer, &QTimer::timeout, this, &ArenaPlayView::tick);
    timer->start();
    setFocus(Qt::OtherFocusReason);
}

void ArenaPlayView::buildPlayNodes() {
    fpsCamera = Node::create("Player camera");
    CameraPtr camera = makeCamera();
    camera->fieldOfView = 70;
    camera->zNear = 0.05f;
    camera->zFar = 180;
    camera->wantsHDR = true;
    OAConfigureCamera(*camera);
    fpsCamera->setCamera(camera);
    // The camera is the point of view set right after this in startWithLayout.
    playRoot->addChild(fpsCamera);

    weapon = Node::create("Laser");
    weapon->addChild(shape(box(0.13f, 0.11f, 0.38f, 0.025f), surface(0x425763, 0), "Laser body"));
    NodePtr strip = shape(box(0.04f, 0.02f, 0.32f, 0.005f), surface(0x6AF0DA, 1.8), "Emitter strip");
    strip->setPosition({0, 0.065f, 0});
    weapon->addChild(strip);
    // The rest position, matching syncScene at zero cooldown.
    weapon->setPosition({0.25f, -0.27f, -0.65f});
    weapon->setScale(0.72f);
    // As the camera's child, the laser follows every turn of the view.
    fpsCamera->addChild(weapon);

    drones.clear();
    // Five drones are built; syncScene shows one per living bot and hides the rest.
    for (int i = 0; i < 5; ++i) {
        NodePtr drone = Node::create("Patrol drone");
        drone->addChild(shape(sphere(0.36f, 32), OAMaterial("steel", 0x3B4F59, 0.65, 0.35), "Drone body"));
        drone->addChild(shape(torus(0.47f, 0.045f), surface(0xFF7B62, 1.0), "Drone halo"));
        NodePtr ring = shape(torus(0.37f, 0.026f), surface(0x667981, 0), "Gimbal ring");
        // The two rings are turned a quarter turn about different axes, so they cross.
        ring->setEulerAngles({0, 0, kHalfPi});
        drone->addChild(ring);
        ring = shape(torus(0.37f, 0.026f), surface(0x667981, 0), "Gimbal ring");
        ring->setEulerAngles({kHalfPi, 0, 0});
        drone->addChild(ring);
        NodePtr eye = shape(sphere(0.12f), surface(0xFFDB98, 1.8), "Drone eye");
        eye->setPosition({0, 0, 0.42f});
        drone->addChild(eye);
        drones.push_back(drone);
        playRoot->addChild(drone);
    }
}

void ArenaPlayView::buildOverlay() {
    hud = new PlayHUD(this);
    mission = label(hud, QString(), {}, 20, 0xEAF1DF);
    location = label(hud, QString(), {}, 12, 0xC0D5D1);
    numbers = label(hud, QString(), {}, 22, 0xEAF1DF);
    help = label(hud, play::helpText, {}, 12, 0xC0D5D1);
    crosshair = label(hud, QStringLiteral("+"), {}, 30, 0xDAFBEA);
    crosshair->setAlignment(Qt::AlignCenter);
    banner = label(hud, QString(), {}, 25, 0xAFFAD5);
    banner->setAlignment(Qt::AlignCenter);
    for (QLabel* line : {mission, location, numbers, help})
        line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // On the view itself, not the HUD, so that its buttons receive clicks.
    pausePanel = new PausePlate(this);
    // The 480 by 300 size is what layoutOverlay centres with its 240 and 150 offsets.
    pausePanel->resize(480, 300);
    pauseTitle = label(pausePanel, QStringLiteral("LASER TAG / SOLO"), {30, 29, 420, 32}, 25, 0xE5F4DF);
    pauseText = label(pausePanel, QString(), {30, 78, 420, 95}, 14, 0xB4CBC4);
    pauseText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pauseText->setWordWrap(true);
    resumeButton = panelButton(pausePanel, QStringLiteral("Enter arena"), {26, 188, 428, 36});
    restartButton = panelButton(pausePanel, QStringLiteral("Restart round"), {26, 236, 208, 36});
    exitButton = panelButton(pausePanel, QStringLiteral("Back to editor"), {245, 236, 208, 36});
    connect(resumeButton, &QPushButton::clicked, this, &ArenaPlayView::resume);
    connect(restartButton, &QPushButton::clicked, this, &ArenaPlayView::restart);
    connect(exitButton, &QPushButton::clicked, this, &ArenaPlayView::exit);

    // Laid out once here; resizeEvent keeps it in place afterwards.
    layoutOverlay();
    hud->show();
    pausePanel->show();
}

void ArenaPlayView::layoutOverlay() {
    // Resizes before buildOverlay find nothing to place.
    if (!hud)
        return;
    const int w = width(), h = height();
    hud->setGeometry(rect());
    mission->setGeometry(30, 28, w - 60, 35);
    location->setGeometry(30, 68, w - 60, 22);
    numbers->setGeometry(30, h - 85, w - 60, 35);
    help->setGeometry(30, h - 42, w - 60, 22);
    // At 1280 by 800 the crosshair box sits at (624,380); the banner is 600 wide and 95 px above
    // the centre.
    crosshair->setGeometry(w / 2 - 16, h / 2 - 20, 32, 40);
    banner->setGeometry(w / 2 - 300, h / 2 - 95, 600, 40);
    pausePanel->move(w / 2 - 240, h / 2 - 150);
}

void ArenaPlayView::resizeEvent(QResizeEvent* event) {
    SceneView::resizeEvent(event);
    layoutOverlay();
}

bool ArenaPlayView::event(QEvent* event) {
    // Pauses first, then lets the scene view handle the event as usual.
    if (event->type() == QEvent::WindowDeactivate)
        lostFocus();
    return SceneView::event(event);
}

void ArenaPlayView::exit() {
    stop();
    // The callback usually deletes this view, so it runs from a copy and nothing follows it.
    if (std::function<void()> leave = onExit)
        leave();
}

void ArenaPlayView::stop() {
    // Safe to repeat: exit and the destructor both call it, and only the first call does anything.
    if (stopped)
        return;
    stopped = true;
    if (online && link.close)
        link.close();
    releaseMouse();
    if (timer) {
        timer->stop();
        // Deletion is deferred to the event loop.
        timer->deleteLater();
        timer = nullptr;
    }
    // Drops every connection from the application to this view, including the state handler from
    // startWithLayout.
    disconnect(qApp, nullptr, this, nullptr);
    if (playRoot) {
        // Takes the round's branch out, leaving the scene to the editor.
        playRoot->removeFromParent();
        if (scene())
            OASetInterior(*scene(), false);
    }
    setRendersContinuously(false);
}

} // namespace arena
