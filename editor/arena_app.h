#pragma once

#include "editor/version_store.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>

class QComboBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenuBar;
class QPushButton;
class QWidget;

namespace arena {

class ArenaNetwork;
class BlenderJob;
class DoubleSlider;
class Node;
class Panel;
class SceneView;
class VersionListModel;
// As in scenegraph/node.h, which cannot be included beside generator/layout.h: both name a Vec3.
using NodePtr = std::shared_ptr<Node>;

// The editor: owns the window and its controls, the current layout and its preview, and the saved
// versions. Created once by main() and alive until the process ends.
class ArenaApp : public QObject {
    Q_OBJECT
public:
    // `menus` is the menu bar main() built before the editor existed; the window adopts it.
    explicit ArenaApp(QMenuBar* menus = nullptr, QObject* parent = nullptr);
    ~ArenaApp() override;

    // Start-up: versions folder, window, versions list, first layout, window shown.
    void start();
    // The application is about to quit: a round in play is ended (every layout is saved already).
    void endForQuit();

    // The editor's error display: the status line shows the message and the alert sounds.
    void error(const QString& message);

    // Reads, checks and installs a layout file; false (with the reader's message shown) when it
    // is refused, and then nothing changes.
    bool loadPath(const QString& path);

public slots:
    void parametersChanged();
    // A wheel or key step of a slider: its label follows at once (unless the seed text would
    // refuse the commit that follows the steps, so the label keeps the layout's value).
    void showSliderSteps();
    void randomize();
    void updateLabels();
    void saveHistory();
    void refreshHistory();
    void restore();
    void openLayout();
    void showFiles();
    void rebuild();
    void reset();
    void orbit();
    void topView();
    void exportBlender();
    void startPlay();
    void multiplayer();

public:
    bool top = false;
    QMainWindow* window = nullptr;
    SceneView* view = nullptr;
    NodePtr camera;
    QLineEdit* seedField = nullptr;
    QLabel* status = nullptr;
    QLabel* stats = nullptr;
    QLabel* widthLabel = nullptr;
    QLabel* depthLabel = nullptr;
    QLabel* densityLabel = nullptr;
    QLabel* wearLabel = nullptr;
    DoubleSlider* widthSlider = nullptr;
    DoubleSlider* depthSlider = nullptr;
    DoubleSlider* densitySlider = nullptr;
    DoubleSlider* wearSlider = nullptr;
    QComboBox* history = nullptr;
    QPushButton* exportButton = nullptr;
    // Created by the first export; one job at a time for the editor's lifetime.
    BlenderJob* blenderJob = nullptr;
    nlohmann::json layout;
    QString root;
    QString historyDir;
    QStringList historyPaths;
    QWidget* playView = nullptr;
    // The room client from the room dialog's answer until play ends or the connection fails.
    ArenaNetwork* network = nullptr;

    // Connects to the room server as `name`, creating a room when `room` is empty; the server's
    // welcome installs its layout and starts play (editor/multiplayer.cpp).
    void startOnline(const QString& name, const QString& room);
    // Closes and releases the room client, if any; the play view calls it when play ends.
    void closeNetwork();

private:
    std::array<DoubleSlider*, 4> sliders() const;
    // Steps wait for a pause before they regenerate; whatever reads the layout commits them first.
    void commitSliderSteps();
    void buildWindow();
    void buildTopBar(Panel* content);
    void buildSidePanel(Panel* content);
    void buildPreviewArea(Panel* content);

    QMenuBar* menus_ = nullptr;
    Panel* topBar_ = nullptr;
    VersionListModel* historyModel_ = nullptr;
    VersionStore versions_;
};

// The application-wide dark Fusion look with the studio's fonts.
void applyDarkLook();

// The window's menu bar: the application menu with "Quit Orvex Ruvir" (Ctrl+Q) and "Edit" with
// Cut, Copy, Paste and Select All for the focused text field.
QMenuBar* buildMenuBar();

} // namespace arena
