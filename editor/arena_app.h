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
class ArenaPlayView;
class BlenderJob;
class DoubleSlider;
class Panel;
class Scene;
class SceneView;
class VersionListModel;
// As in scenegraph/scene.h, which cannot be included beside generator/layout.h: both name a Vec3.
using ScenePtr = std::shared_ptr<Scene>;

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

    // The layout the preview shows, and what play and the exports take.
    const nlohmann::json& layout() const { return layout_; }
    // The preview's scene, which the runtime export writes; null before start.
    ScenePtr previewScene() const;
    bool isTopView() const { return top_; }
    // The folder two levels above the executable, whose outputs/history holds legacy versions.
    const QString& root() const { return root_; }
    const QString& historyDir() const { return historyDir_; }
    // The saved versions in the order the versions pop-up lists them.
    const QStringList& historyPaths() const { return historyPaths_; }
    // The round laid over the window, while there is one.
    ArenaPlayView* playView() const { return playView_; }
    // The room client, from the room dialog's answer until play ends or the connection fails.
    const ArenaNetwork* network() const { return network_; }

    // The window and the controls that carry no title to find them by, for tests that work them
    // as a user would. The labels are only to be read.
    struct Controls {
        QMainWindow* window;
        SceneView* view;
        QLineEdit* seedField;
        DoubleSlider* widthSlider;
        DoubleSlider* depthSlider;
        DoubleSlider* densitySlider;
        DoubleSlider* wearSlider;
        QComboBox* history;
        const QLabel* widthLabel;
        const QLabel* depthLabel;
        const QLabel* densityLabel;
        const QLabel* wearLabel;
        const QLabel* stats;
        const QLabel* status;
    };
    Controls controls() const;

public slots:
    void parametersChanged();
    // A wheel or key step of a slider: its label follows at once (unless the seed text would
    // refuse the commit that follows the steps, so the label keeps the layout's value).
    void showSliderSteps();
    void randomize();
    void refreshHistory();
    void restore();
    void openLayout();
    void showFiles();
    void reset();
    void orbit();
    void topView();
    void exportBlender();
    void startPlay();
    void multiplayer();

private:
    void updateLabels();
    void saveHistory();
    void rebuild();
    std::array<DoubleSlider*, 4> sliders() const;
    // Steps wait for a pause before they regenerate; whatever reads the layout commits them first.
    void commitSliderSteps();
    void buildWindow();
    void buildTopBar(Panel* content);
    void buildSidePanel(Panel* content);
    void buildPreviewArea(Panel* content);
    // Connects to the room server as `name`, creating a room when `room` is empty; the server's
    // welcome installs its layout and starts play (editor/multiplayer.cpp).
    void startOnline(const QString& name, const QString& room);
    // The round on the server's layout, with the room client handed to the play view.
    void playOnline(ArenaNetwork& client);
    // Closes and releases the room client, if any.
    void closeNetwork();

    QMenuBar* menus_ = nullptr;
    Panel* topBar_ = nullptr;
    VersionListModel* historyModel_ = nullptr;
    VersionStore versions_;
    bool top_ = false;
    QMainWindow* window_ = nullptr;
    SceneView* view_ = nullptr;
    QLineEdit* seedField_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* stats_ = nullptr;
    QLabel* widthLabel_ = nullptr;
    QLabel* depthLabel_ = nullptr;
    QLabel* densityLabel_ = nullptr;
    QLabel* wearLabel_ = nullptr;
    DoubleSlider* widthSlider_ = nullptr;
    DoubleSlider* depthSlider_ = nullptr;
    DoubleSlider* densitySlider_ = nullptr;
    DoubleSlider* wearSlider_ = nullptr;
    QComboBox* history_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    // Created by the first export; one job at a time for the editor's lifetime.
    BlenderJob* blenderJob_ = nullptr;
    nlohmann::json layout_;
    QString root_;
    QString historyDir_;
    QStringList historyPaths_;
    ArenaPlayView* playView_ = nullptr;
    ArenaNetwork* network_ = nullptr;
};

// The application-wide dark Fusion look with the studio's fonts.
void applyDarkLook();

// The window's menu bar: the application menu with "Quit Orvex Ruvir" (Ctrl+Q) and "Edit" with
// Cut, Copy, Paste and Select All for the focused text field.
QMenuBar* buildMenuBar();

} // namespace arena
