/*
 * ArenaApp runs the editor window. start prepares the history folder and version store, builds the
 * window, fills the history list and generates a first layout. parametersChanged turns the seed
 * text and slider values into a layout document, then refreshes the labels and view and saves the
 * result to history. loadPath goes the other way, putting a stored document's seed and parameters
 * back into the controls. historyPaths_ is kept in step with the history model's labels, so a
 * combo-box index picks a file path, and every failure reaches the user through error.
 */
#include "editor/arena_app.h"

#include "editor/blender/blender_job.h"
#include "editor/double_slider.h"
#include "editor/parameters.h"
#include "editor/version_list_model.h"
#include "generator/json_read.h"
#include "generator/layout.h"
#include "generator/layout_document.h"
#include "generator/seed_text.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QUrl>
#include <algorithm>

namespace arena {

namespace {

const QString kSavedStatus =
    QStringLiteral("Saved locally  ·  Drag to orbit / scroll to zoom  ·  Concept layout");
const QString kRestoredStatus =
    QStringLiteral("Restored saved geometry  ·  Apply seed to regenerate with the current generator");

// The folder two levels above the executable: build/release for a build-tree run, the prefix for
// an installed one.
QString applicationRoot() {
    const QFileInfo executable(QCoreApplication::applicationFilePath());
    return QFileInfo(executable.absolutePath()).absolutePath();
}

} // namespace

ArenaApp::ArenaApp(QMenuBar* menus, QObject* parent)
    : QObject(parent)
    , menus_(menus) {}

ArenaApp::~ArenaApp() {
    // The version cache is written out before the window and its widgets are deleted.
    versions_.saveCache();
    delete window_;
}

void ArenaApp::start() {
    root_ = applicationRoot();
    historyDir_ = defaultHistoryDir();
    // The history folder must exist before legacy versions are copied into it and before the store
    // is opened over it.
    QDir().mkpath(historyDir_);
    copyLegacyVersions(root_ + QStringLiteral("/outputs/history"), historyDir_);
    versions_ = VersionStore(historyDir_);
    // The cache is loaded only after the store is replaced, so the new store is the one that holds
    // it.
    versions_.loadCache(defaultVersionsCacheFile());

    // The window's widgets must exist before refreshHistory and parametersChanged, which read and
    // write them.
    buildWindow();

    refreshHistory();
    parametersChanged();

    // The window is centred on its screen's available area only when it has a screen; otherwise it
    // opens wherever the system puts it.
    if (const QScreen* screen = window_->screen()) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void ArenaApp::error(const QString& message) {
    status_->setText(message);
    QApplication::beep();
}

void ArenaApp::parametersChanged() {
    // This run takes every slider's value, so steps still waiting for their pause are taken too.
    for (DoubleSlider* slider : sliders())
        slider->dropPendingSteps();
    // An unreadable seed stops the run here, so layout_, the labels and the history stay as they
    // were.
    const auto seed = parseSeedText(seedField_->text().toStdString());
    if (!seed) {
        error(QString::fromUtf8(kSeedMessage));
        return;
    }
    const Params params = roundedParams(*seed, widthSlider_->value(), depthSlider_->value(),
                                        densitySlider_->value(), wearSlider_->value());
    nlohmann::json document;
    try {
        // A failure while building or parsing is shown as an error, and the previous layout stays
        // in place.
        document = nlohmann::json::parse(build(params));
    } catch (const std::exception& failure) {
        error(QString::fromUtf8(failure.what()));
        return;
    }
    // layout_ is replaced only after a successful parse, and only then is the new layout saved to
    // history.
    layout_ = std::move(document);
    updateLabels();
    rebuild();
    saveHistory();
}

void ArenaApp::showSliderSteps() {
    // Labels follow the sliders only while the seed text is valid; no layout is generated here.
    if (parseSeedText(seedField_->text().toStdString()))
        updateLabels();
}

std::array<DoubleSlider*, 4> ArenaApp::sliders() const {
    return {widthSlider_, depthSlider_, densitySlider_, wearSlider_};
}

void ArenaApp::commitSliderSteps() {
    const auto sliderList = sliders();
    // A new layout is generated only when some slider still has pending steps, so calling this
    // when nothing changed does no work.
    if (std::any_of(sliderList.begin(), sliderList.end(),
                    [](const DoubleSlider* slider) { return slider->hasPendingSteps(); }))
        parametersChanged();
}

void ArenaApp::randomize() {
    // The new seed is a random 32-bit value from the system generator, written as decimal text.
    seedField_->setText(QString::number(QRandomGenerator::system()->generate()));
    parametersChanged();
}

void ArenaApp::updateLabels() {
    widthLabel_->setText(widthLabelText(widthSlider_->value()));
    depthLabel_->setText(depthLabelText(depthSlider_->value()));
    densityLabel_->setText(densityLabelText(densitySlider_->value()));
    wearLabel_->setText(wearLabelText(wearSlider_->value()));
}

void ArenaApp::saveHistory() {
    const VersionStore::Saved saved = versions_.save(layout_);
    // When saving fails, the history list is not refreshed and the status keeps the error text.
    if (!saved.error.isEmpty()) {
        error(QStringLiteral("Layout is unsaved: ") + saved.error);
        return;
    }
    refreshHistory();
    status_->setText(kSavedStatus);
}

void ArenaApp::refreshHistory() {
    const std::vector<VersionEntry> entries = versions_.list();
    QStringList labels;
    labels.reserve(qsizetype(entries.size()));
    historyPaths_.clear();
    historyPaths_.reserve(qsizetype(entries.size()));
    for (const VersionEntry& entry : entries) {
        labels.push_back(entry.label);
        historyPaths_.push_back(entry.path);
    }
    historyModel_->setLabels(std::move(labels));
    // An empty history selects nothing (index -1); otherwise the first listed entry is selected.
    history_->setCurrentIndex(historyPaths_.isEmpty() ? -1 : 0);
}

void ArenaApp::restore() {
    const int index = history_->currentIndex();
    // The bounds check covers index -1 when nothing is selected, and any index past the stored
    // paths.
    if (index >= 0 && index < historyPaths_.size())
        loadPath(historyPaths_[index]);
}

void ArenaApp::openLayout() {
    auto* chooser = new QFileDialog(window_);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    // open() returns at once; WA_DeleteOnClose frees the dialog when it closes, so nothing else
    // owns it.
    chooser->setWindowModality(Qt::WindowModal);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // The editor is the context, so an answer arriving after it is gone does nothing.
    connect(chooser, &QFileDialog::fileSelected, this, [this](const QString& path) { loadPath(path); });
    chooser->open();
}

void ArenaApp::showFiles() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(historyDir_));
}

bool ArenaApp::loadPath(const QString& path) {
    // QFile::encodeName converts the path to the local file-name encoding, so non-ASCII paths
    // still reach the file.
    LayoutRead read = readLayoutFile(std::filesystem::path(QFile::encodeName(path).toStdString()));
    if (!read.ok()) {
        error(QString::fromUtf8(read.error));
        return false;
    }
    layout_ = std::move(read.document);
    const nlohmann::json* seed = layoutMember(layout_, "seed");
    // A layout with no seed member shows seed 0.
    seedField_->setText(QString::number(seed ? layoutSeed(*seed) : 0u));
    const nlohmann::json* parameters = layoutMember(layout_, "parameters");
    widthSlider_->setValue(layoutNumber(*parameters, "width"));
    depthSlider_->setValue(layoutNumber(*parameters, "depth"));
    densitySlider_->setValue(layoutNumber(*parameters, "density"));
    wearSlider_->setValue(layoutNumber(*parameters, "wear"));
    updateLabels();
    // A restored layout is shown but not saved to history again.
    rebuild();
    status_->setText(kRestoredStatus);
    return true;
}

void ArenaApp::exportBlender() {
    // Pending slider steps are turned into a layout first, so the export uses the values the
    // sliders show.
    commitSliderSteps();
    // The job and its signal connections are created once, so repeated exports do not add
    // duplicate handlers.
    if (!blenderJob_) {
        blenderJob_ = new BlenderJob(this);
        connect(blenderJob_, &BlenderJob::runningChanged, this, [this](bool running) {
            if (exportButton_)
                exportButton_->setEnabled(!running);
        });
        connect(blenderJob_, &BlenderJob::statusChanged, this, [this](const QString& text) {
            if (status_)
                status_->setText(text);
        });
        connect(blenderJob_, &BlenderJob::failed, this, [this](const QString& message) { error(message); });
    }
    // start returns an empty string when the export begins; any other text is the reason it
    // refused.
    if (const QString refused = blenderJob_->start(layout_, historyDir_); !refused.isEmpty())
        error(refused);
}

} // namespace arena
