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
    versions_.saveCache();
    delete window;
}

void ArenaApp::start() {
    root = applicationRoot();
    historyDir = defaultHistoryDir();
    QDir().mkpath(historyDir);
    copyLegacyVersions(root + QStringLiteral("/outputs/history"), historyDir);
    versions_ = VersionStore(historyDir);
    versions_.loadCache(defaultVersionsCacheFile());

    buildWindow();

    refreshHistory();
    parametersChanged();

    if (const QScreen* screen = window->screen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void ArenaApp::error(const QString& message) {
    status->setText(message);
    QApplication::beep();
}

void ArenaApp::parametersChanged() {
    // This run takes every slider's value, so steps still waiting for their pause are taken too.
    for (DoubleSlider* slider : sliders())
        slider->dropPendingSteps();
    const auto seed = parseSeedText(seedField->text().toStdString());
    if (!seed) {
        error(QString::fromUtf8(kSeedMessage));
        return;
    }
    const Params params = roundedParams(*seed, widthSlider->value(), depthSlider->value(),
                                        densitySlider->value(), wearSlider->value());
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(build(params));
    } catch (const std::exception& failure) {
        error(QString::fromUtf8(failure.what()));
        return;
    }
    layout = std::move(document);
    updateLabels();
    rebuild();
    saveHistory();
}

void ArenaApp::showSliderSteps() {
    if (parseSeedText(seedField->text().toStdString()))
        updateLabels();
}

std::array<DoubleSlider*, 4> ArenaApp::sliders() const {
    return {widthSlider, depthSlider, densitySlider, wearSlider};
}

void ArenaApp::commitSliderSteps() {
    const auto sliderList = sliders();
    if (std::any_of(sliderList.begin(), sliderList.end(),
                    [](const DoubleSlider* slider) { return slider->hasPendingSteps(); }))
        parametersChanged();
}

void ArenaApp::randomize() {
    seedField->setText(QString::number(QRandomGenerator::system()->generate()));
    parametersChanged();
}

void ArenaApp::updateLabels() {
    widthLabel->setText(widthLabelText(widthSlider->value()));
    depthLabel->setText(depthLabelText(depthSlider->value()));
    densityLabel->setText(densityLabelText(densitySlider->value()));
    wearLabel->setText(wearLabelText(wearSlider->value()));
}

void ArenaApp::saveHistory() {
    const VersionStore::Saved saved = versions_.save(layout);
    if (!saved.error.isEmpty()) {
        error(QStringLiteral("Layout is unsaved: ") + saved.error);
        return;
    }
    refreshHistory();
    status->setText(kSavedStatus);
}

void ArenaApp::refreshHistory() {
    const std::vector<VersionEntry> entries = versions_.list();
    QStringList labels;
    labels.reserve(qsizetype(entries.size()));
    historyPaths.clear();
    historyPaths.reserve(qsizetype(entries.size()));
    for (const VersionEntry& entry : entries) {
        labels.push_back(entry.label);
        historyPaths.push_back(entry.path);
    }
    historyModel_->setLabels(std::move(labels));
    history->setCurrentIndex(historyPaths.isEmpty() ? -1 : 0);
}

void ArenaApp::restore() {
    const int index = history->currentIndex();
    if (index >= 0 && index < historyPaths.size())
        loadPath(historyPaths[index]);
}

void ArenaApp::openLayout() {
    auto* chooser = new QFileDialog(window);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setWindowModality(Qt::WindowModal);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // The editor is the context, so an answer arriving after it is gone does nothing.
    connect(chooser, &QFileDialog::fileSelected, this, [this](const QString& path) { loadPath(path); });
    chooser->open();
}

void ArenaApp::showFiles() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(historyDir));
}

bool ArenaApp::loadPath(const QString& path) {
    LayoutRead read = readLayoutFile(std::filesystem::path(QFile::encodeName(path).toStdString()));
    if (!read.ok()) {
        error(QString::fromUtf8(read.error));
        return false;
    }
    layout = std::move(read.document);
    const nlohmann::json* seed = layoutMember(layout, "seed");
    seedField->setText(QString::number(seed ? layoutSeed(*seed) : 0u));
    const nlohmann::json* parameters = layoutMember(layout, "parameters");
    widthSlider->setValue(layoutNumber(*parameters, "width"));
    depthSlider->setValue(layoutNumber(*parameters, "depth"));
    densitySlider->setValue(layoutNumber(*parameters, "density"));
    wearSlider->setValue(layoutNumber(*parameters, "wear"));
    updateLabels();
    rebuild();
    status->setText(kRestoredStatus);
    return true;
}

void ArenaApp::exportBlender() {
    commitSliderSteps();
    if (!blenderJob) {
        blenderJob = new BlenderJob(this);
        connect(blenderJob, &BlenderJob::runningChanged, this, [this](bool running) {
            if (exportButton)
                exportButton->setEnabled(!running);
        });
        connect(blenderJob, &BlenderJob::statusChanged, this, [this](const QString& text) {
            if (status)
                status->setText(text);
        });
        connect(blenderJob, &BlenderJob::failed, this, [this](const QString& message) { error(message); });
    }
    if (const QString refused = blenderJob->start(layout, historyDir); !refused.isEmpty())
        error(refused);
}

} // namespace arena
