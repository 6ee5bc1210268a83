// The editor window's contents: top bar, side panel, preview area and bottom bar.
#include "editor/arena_app.h"
#include "editor/double_slider.h"
#include "editor/panel.h"
#include "editor/version_list_model.h"
#include "editor/version_popup.h"
#include "render/scene_view.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTextEdit>

namespace arena {

namespace {

// The design size; every frame below is laid out in this 1400 by 880 space.
constexpr QSizeF kContentSize(1400, 880);

// The family falls back to any sans-serif face when it is missing; sizes are in pixels.
QFont uiFont(int pixelSize, QFont::Weight weight) {
    QFont font(QStringLiteral("Inter"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Creates a panel filled with colour at the size of frame and places it in parent; frames measure
// y from the parent's bottom, so y 806 with height 74 is the top strip of an 880-high content.
Panel* panel(Panel* parent, QRectF frame, std::uint32_t colour, unsigned springs = Fixed) {
    auto* view = new Panel(frame.size(), rgb(colour));
    parent->place(view, frame, springs);
    return view;
}

QLabel* text(Panel* parent, const QString& string, double x, double y, double width, double height, int size,
             std::uint32_t colour, bool bold, unsigned springs = Fixed) {
    auto* label = new QLabel(string);
    // Plain text, so no label string is read as rich text markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(uiFont(size, bold ? QFont::DemiBold : QFont::Normal));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, rgb(colour));
    label->setPalette(palette);
    // Labels draw from the top of their frame with a small inset, so that text set in frames
    // measured from the bottom-left sits where the frame's top says.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setContentsMargins(2, 0, 2, 0);
    parent->place(label, QRectF(x, y, width, height), springs);
    return label;
}

template <typename Slot>
QPushButton* button(const QString& title, Panel* parent, double x, double y, double width, ArenaApp* app,
                    Slot action, unsigned springs = Fixed) {
    // Every button is 34 high; only its position and width vary.
    auto* push = new QPushButton(title);
    push->setFont(uiFont(12, QFont::Medium));
    // The button is never made the default button that Return would press.
    push->setAutoDefault(false);
    // The connection's context is app, so clicks stop reaching the slot once the editor object is
    // gone.
    QObject::connect(push, &QPushButton::clicked, app, action);
    parent->place(push, QRectF(x, y, width, 34), springs);
    return push;
}

// Every slider is 264 wide at x 25: committed regenerates through parametersChanged, while stepped
// only refreshes the labels through showSliderSteps.
DoubleSlider* slider(Panel* parent, double y, double minimum, double maximum, double value, ArenaApp* app) {
    auto* control = new DoubleSlider(minimum, maximum, value);
    QObject::connect(control, &DoubleSlider::committed, app, &ArenaApp::parametersChanged);
    QObject::connect(control, &DoubleSlider::stepped, app, &ArenaApp::showSliderSteps);
    parent->place(control, QRectF(25, y, 264, 24));
    return control;
}

// Sends a standard editing command to the focused text field, wherever it is.
template <typename LineEditFn, typename TextEditFn>
void editFocused(LineEditFn onLine, TextEditFn onText) {
    // With no focused widget or a widget of another kind, no cast matches and nothing happens.
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        onLine(line);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        onText(plain);
    else if (auto* rich = qobject_cast<QTextEdit*>(focus))
        onText(rich);
}

} // namespace

// Fusion draws from the palette, so the colours below apply to every standard widget; disabled
// text gets its own dimmer colour in the three text roles.
void applyDarkLook() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    palette.setColor(QPalette::Window, rgb(0x11191B));
    palette.setColor(QPalette::WindowText, rgb(0xE3E8DB));
    palette.setColor(QPalette::Base, rgb(0x0D1517));
    palette.setColor(QPalette::AlternateBase, rgb(0x172124));
    palette.setColor(QPalette::Text, rgb(0xF0F1E8));
    palette.setColor(QPalette::PlaceholderText, rgb(0x829692));
    palette.setColor(QPalette::Button, rgb(0x24393C));
    palette.setColor(QPalette::ButtonText, rgb(0xE3E8DB));
    palette.setColor(QPalette::BrightText, rgb(0xFFFFFF));
    palette.setColor(QPalette::Light, rgb(0x3A4F52));
    palette.setColor(QPalette::Midlight, rgb(0x2C3F42));
    palette.setColor(QPalette::Mid, rgb(0x1E2C2F));
    palette.setColor(QPalette::Dark, rgb(0x0B1113));
    palette.setColor(QPalette::Shadow, rgb(0x050809));
    palette.setColor(QPalette::Highlight, rgb(0x4E9C9E));
    palette.setColor(QPalette::HighlightedText, rgb(0xF0F1E8));
    palette.setColor(QPalette::ToolTipBase, rgb(0x1C292C));
    palette.setColor(QPalette::ToolTipText, rgb(0xE3E8DB));
    palette.setColor(QPalette::Link, rgb(0x64BFC4));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, rgb(0x5E6E6B));
    QApplication::setPalette(palette);
    // The application-wide default font; labels and buttons set their own sizes on top of it.
    QApplication::setFont(uiFont(13, QFont::Normal));
}

QMenuBar* buildMenuBar() {
    auto* bar = new QMenuBar;
    QMenu* application = bar->addMenu(QStringLiteral("Orvex Ruvir"));
    QAction* quit = application->addAction(QStringLiteral("Quit Orvex Ruvir"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Queued, so quitting waits until the action's trigger has returned to the event loop.
    QObject::connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    // Each Edit item carries its shortcut and acts on whichever text widget holds focus when it is
    // triggered, not on one fixed field.
    auto item = [edit](const char* title, QKeyCombination key, auto onLine, auto onText) {
        QAction* action = edit->addAction(QString::fromUtf8(title));
        action->setShortcut(QKeySequence(key));
        QObject::connect(action, &QAction::triggered, [onLine, onText] { editFocused(onLine, onText); });
    };
    item(
        "Cut", Qt::CTRL | Qt::Key_X, [](QLineEdit* f) { f->cut(); }, [](auto* f) { f->cut(); });
    item(
        "Copy", Qt::CTRL | Qt::Key_C, [](QLineEdit* f) { f->copy(); }, [](auto* f) { f->copy(); });
    item(
        "Paste", Qt::CTRL | Qt::Key_V, [](QLineEdit* f) { f->paste(); }, [](auto* f) { f->paste(); });
    item(
        "Select All", Qt::CTRL | Qt::Key_A, [](QLineEdit* f) { f->selectAll(); },
        [](auto* f) { f->selectAll(); });
    return bar;
}

void ArenaApp::buildWindow() {
    // The look is applied before any widget is created, so the window is built with the dark
    // palette and fonts.
    applyDarkLook();
    window_ = new QMainWindow;
    window_->setWindowTitle(QStringLiteral("Orvex Ruvir — Procedural Design Studio"));
    // The window adopts the menu bar built by main() when there is one.
    if (menus_)
        window_->setMenuBar(menus_);
    auto* content = new Panel(kContentSize, rgb(0x11191B));
    content->setObjectName(QStringLiteral("content"));
    content->setMinimumSize(1100, 820);
    window_->setCentralWidget(content);
    // The menu bar's height is added so that the central content keeps its full 880 design height.
    window_->resize(int(kContentSize.width()),
                    int(kContentSize.height()) + (menus_ ? menus_->sizeHint().height() : 0));

    // buildTopBar sets topBar_, which the two buttons added after the other sections are placed
    // into.
    buildTopBar(content);
    buildSidePanel(content);
    buildPreviewArea(content);
    // The play and multiplayer buttons join the top bar last.
    button(QStringLiteral("Multiplayer"), topBar_, 690, 19, 140, this, &ArenaApp::multiplayer, FlexLeft);
    button(QStringLiteral("▶  Play arena"), topBar_, 835, 19, 200, this, &ArenaApp::startPlay, FlexLeft);
}

void ArenaApp::buildTopBar(Panel* content) {
    // y 806 plus height 74 reaches 880, the top of the content; it stretches with the width and,
    // like the side contents, stays at the top.
    topBar_ = panel(content, QRectF(0, 806, 1400, 74), 0x10191C, FlexWidth | FlexBottom);
    topBar_->setObjectName(QStringLiteral("topBar"));
    text(topBar_, QStringLiteral("△  O R V E X"), 25, 31, 240, 29, 25, 0xF0F1E8, true);
    text(topBar_, QStringLiteral("ARENA DESIGN STUDIO"), 27, 12, 240, 15, 10, 0x859997, false);
    text(topBar_, QStringLiteral("SPACES FOR A DIFFERENT GAME"), 345, 29, 390, 20, 12, 0x9DA9A4, false);
    text(topBar_, QStringLiteral("●  LOCAL  /  PROCEDURAL"), 1110, 28, 260, 21, 11, 0xB9D68C, false,
         FlexLeft);
}

void ArenaApp::buildSidePanel(Panel* content) {
    // The side panel is 315 wide and runs from the bottom up to the top bar at 806, growing with
    // the height.
    Panel* side = panel(content, QRectF(0, 0, 315, 806), 0x172124, FlexHeight);
    side->setObjectName(QStringLiteral("sidePanel"));
    // A transparent box of the same size holds every side control, so they keep their positions
    // relative to each other.
    auto* box = new Panel(QSizeF(315, 806), Qt::transparent);
    // Stays at the top; at the smallest window heights the section headings give way rather than
    // the versions pop-up and its buttons.
    side->place(box, QRectF(0, 0, 315, 806), FlexBottom | KeepBottomInside);
    box->setObjectName(QStringLiteral("sideContents"));

    text(box, QStringLiteral("01  /  CONFIGURATION"), 25, 766, 270, 22, 11, 0xA4B6B1, true);
    text(box, QStringLiteral("Build your arena."), 25, 727, 270, 30, 23, 0xF0F1E8, true);
    text(box, QStringLiteral("A modular kit. Infinite arrangements."), 25, 702, 270, 20, 12, 0x829692, false);
    text(box, QStringLiteral("LAYOUT SEED"), 25, 661, 270, 18, 10, 0xA4B6B1, true);

    // The seed starts as this text; parametersChanged reads it from the field.
    seedField_ = new QLineEdit(QStringLiteral("20260910"));
    // Fixed-width digits keep the seed from jittering while typing.
    QFont digits(QStringLiteral("JetBrains Mono"));
    digits.setStyleHint(QFont::Monospace);
    digits.setPixelSize(18);
    digits.setWeight(QFont::Medium);
    seedField_->setFont(digits);
    // Return in the seed field commits the same way as the Apply seed button.
    connect(seedField_, &QLineEdit::returnPressed, this, &ArenaApp::parametersChanged);
    box->place(seedField_, QRectF(25, 620, 264, 32));

    button(QStringLiteral("↻  Randomize"), box, 21, 575, 140, this, &ArenaApp::randomize);
    button(QStringLiteral("Apply seed"), box, 166, 575, 128, this, &ArenaApp::parametersChanged);

    // Value labels start empty and are filled elsewhere from the sliders' values.
    const auto valueLabel = [box](double y) {
        return text(box, QString(), 25, y, 270, 20, 12, 0xC6D2CE, false);
    };
    // Each label sits 27 above its slider; the ranges are width 30 to 80 starting at 40, depth 20
    // to 60 starting at 25, and density and wear 0 to 1.
    widthLabel_ = valueLabel(541);
    widthSlider_ = slider(box, 514, 30, 80, 40, this);
    depthLabel_ = valueLabel(477);
    depthSlider_ = slider(box, 450, 20, 60, 25, this);
    densityLabel_ = valueLabel(413);
    densitySlider_ = slider(box, 386, 0, 1, 0.82, this);
    wearLabel_ = valueLabel(349);
    wearSlider_ = slider(box, 322, 0, 1, 0.35, this);

    // Panels 1 high serve as divider lines between the sections.
    panel(box, QRectF(25, 302, 264, 1), 0x354244);
    text(box, QStringLiteral("02  /  MATERIAL SYSTEM"), 25, 272, 270, 20, 11, 0xA4B6B1, true);
    // The 23 by 23 panels are colour swatches beside the material names.
    panel(box, QRectF(25, 236, 23, 23), 0xB3A482);
    text(box, QStringLiteral("Gelcoat fiberglass"), 60, 238, 220, 21, 13, 0xD1D7CE, false);
    panel(box, QRectF(25, 204, 23, 23), 0x4A5960);
    text(box, QStringLiteral("Powder-coated steel"), 60, 206, 220, 21, 13, 0xD1D7CE, false);
    text(box, QStringLiteral("Five reusable modules · meter scale"), 25, 173, 270, 20, 11, 0x829692, false);
    panel(box, QRectF(25, 154, 264, 1), 0x354244);
    text(box, QStringLiteral("03  /  SAVED VERSIONS"), 25, 123, 270, 20, 11, 0xA4B6B1, true);

    history_ = new VersionPopup;
    // The model is parented to the pop-up, so both are released together.
    historyModel_ = new VersionListModel(history_);
    history_->setModel(historyModel_);
    // Thousands of versions must not make the pop-up measure every row.
    if (auto* list = qobject_cast<QListView*>(history_->view()))
        list->setUniformItemSizes(true);
    history_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // activated fires only on a user's choice, including re-choosing the current entry; setting
    // the index in code does not restore a version.
    connect(history_, &QComboBox::activated, this, &ArenaApp::restore);
    box->place(history_, QRectF(21, 84, 273, 30));

    text(box, QStringLiteral("Every generated layout is saved locally."), 25, 58, 275, 20, 11, 0x829692,
         false);
    button(QStringLiteral("Open layout…"), box, 21, 17, 135, this, &ArenaApp::openLayout);
    button(QStringLiteral("Show files"), box, 163, 17, 131, this, &ArenaApp::showFiles);
}

void ArenaApp::buildPreviewArea(Panel* content) {
    view_ = new SceneView;
    view_->setObjectName(QStringLiteral("view"));
    view_->setSamples(4);
    view_->setAllowsCameraControl(true);
    // The preview fills the area right of the side panel, between the bottom bar at 58 and the top
    // bar at 806, and grows with the window.
    content->place(view_, QRectF(315, 58, 1085, 748), FlexWidth | FlexHeight);
    connect(view_, &SceneView::renderFailed, this, [this](const QString& reason) {
        // Only the first line of the reason reaches the status line.
        error(QStringLiteral("3D preview unavailable: ") + reason.section(QLatin1Char('\n'), 0, 0));
    });

    // The toolbar lies over the upper part of the preview, from 739 to 787, inset 22 from each
    // side (337 − 315 and 1400 − 1378), and keeps to the top as the window grows.
    Panel* toolbar = panel(content, QRectF(337, 739, 1041, 48), 0x1C292C, FlexWidth | FlexBottom);
    toolbar->setObjectName(QStringLiteral("viewToolbar"));
    toolbar->setCornerRadius(9);
    // The statistics label starts empty and is filled elsewhere.
    stats_ = text(toolbar, QString(), 16, 14, 580, 22, 13, 0xE3E8DB, true);
    button(QStringLiteral("Orbit"), toolbar, 756, 7, 83, this, &ArenaApp::orbit, FlexLeft);
    button(QStringLiteral("Top view"), toolbar, 845, 7, 92, this, &ArenaApp::topView, FlexLeft);
    button(QStringLiteral("Reset"), toolbar, 942, 7, 85, this, &ArenaApp::reset, FlexLeft);

    // The bottom bar is the 58-high strip under the preview, right of the side panel.
    Panel* bottom = panel(content, QRectF(315, 0, 1085, 58), 0x10191C, FlexWidth);
    bottom->setObjectName(QStringLiteral("bottomBar"));
    status_ = text(bottom, QString(), 20, 17, 625, 24, 11, 0x9DB2AA, false, FlexWidth);
    // Unlike the other buttons, this one is kept in a member, so that it can be reached again
    // after the window is built.
    exportButton_ = button(QStringLiteral("Export Blender + GLB"), bottom, 835, 12, 225, this,
                           &ArenaApp::exportBlender, FlexLeft);
}

// The values go into Controls by position, so their order must match the struct's fields; the
// labels become const there.
ArenaApp::Controls ArenaApp::controls() const {
    return {window_,  view_,       seedField_,  widthSlider_,  depthSlider_, densitySlider_, wearSlider_,
            history_, widthLabel_, depthLabel_, densityLabel_, wearLabel_,   stats_,         status_};
}

} // namespace arena
