/*
 * Tests how the seed field and the four sliders feed the generated layout. Seed text is checked
 * first, and refused text leaves both the layout and the saved versions alone. Each accepted
 * change writes exactly one version file, as counted by versionFiles. Sliders commit once per
 * release, or once after a pause in wheel or key steps, and pressing play commits pending steps
 * itself. Values are rounded for the layout while labels keep the raw slider value.
 */
#include "editor/double_slider.h"
#include "editor/parameters.h"
#include "editor_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

namespace arena::test {
namespace {

// The text shown for every refused seed. The accepted range is that of a 32-bit unsigned integer.
const QString kSeedMessage = QStringLiteral("Seed must be an integer from 0 to 4294967295.");

TEST_F(EditorTest, SeedTextIsValidatedBeforeAnythingIsGenerated) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    struct Case {
        const char* text;
        long long seed; // -1: refused
    };
    // Surrounding whitespace is trimmed and leading zeros are allowed. "0000000007" is accepted
    // but "00000000001" is refused although its value is small, so the ten-character limit is on
    // the digits, not only on the value. Signs, exponents, hex, inner spaces, blank text and
    // values past 4294967295 are refused.
    const Case cases[] = {
        {" 42 ", 42},      {"42\n", 42},       {"\t42\r\n", 42},    {"4294967295", 4294967295LL},
        {"0000000007", 7}, {"0", 0},           {"4 2", -1},         {"-1", -1},
        {"+5", -1},        {"1e3", -1},        {"0x10", -1},        {"", -1},
        {"   ", -1},       {"4294967296", -1}, {"12345678901", -1}, {"00000000001", -1},
        {"٤٢", -1}, // Arabic-Indic digits are not ASCII digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const int before = versionFiles();
        const nlohmann::json previous = editor.layout();
        editor.error(QString()); // a blank status line: each case must write its own
        ui.seedField->setText(QString::fromUtf8(c.text));
        // On refusal nothing is generated, so the version count and the layout must both be
        // unchanged.
        editor.parametersChanged();
        if (c.seed < 0) {
            EXPECT_EQ(ui.status->text(), kSeedMessage);
            EXPECT_EQ(versionFiles(), before);
            EXPECT_EQ(editor.layout(), previous);
        } else {
            EXPECT_EQ(editor.layout()["seed"], c.seed);
            EXPECT_EQ(versionFiles(), before + 1);
            EXPECT_EQ(ui.status->text(),
                      QStringLiteral("Saved locally  ·  Drag to orbit / scroll to zoom  ·  Concept layout"));
        }
    }
}

// Start-up leaves one version. Return in the seed field, Apply seed and randomize each add one,
// even when the seed is unchanged, giving 2, 3 and 4, and the history list keeps pace.
TEST_F(EditorTest, ReturnApplyAndRandomizeEachSaveOneVersion) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    ASSERT_EQ(versionFiles(), 1);
    QTest::keyClick(ui.seedField, Qt::Key_Return);
    EXPECT_EQ(versionFiles(), 2);
    buttonTitled(QStringLiteral("Apply seed"))->click();
    EXPECT_EQ(versionFiles(), 3);
    EXPECT_EQ(editor.historyPaths().size(), 3);

    editor.randomize();
    EXPECT_EQ(versionFiles(), 4);
    bool ok = false;
    // randomize writes the drawn seed into the field. The newest history path, at the front,
    // contains that seed followed by '-'.
    const qulonglong drawn = ui.seedField->text().toULongLong(&ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(editor.layout()["seed"].get<qulonglong>(), drawn);
    EXPECT_TRUE(editor.historyPaths().front().contains(ui.seedField->text() + QLatin1Char('-')));
}

// Pressing at x 60 and moving to 200 in steps of 10 with the button held is a drag. Nothing is
// committed until release, and the stored width is the rounded slider value.
TEST_F(EditorTest, SliderSendsOneChangeWhenReleasedAndNoneWhileDragging) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    DoubleSlider* slider = ui.widthSlider;
    QSignalSpy commits(slider, &DoubleSlider::committed);
    const int before = versionFiles();
    const int y = slider->height() / 2;

    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(60, y));
    for (int x = 70; x <= 200; x += 10) {
        // The move event reports the left button as held, so the slider treats it as a drag and
        // not a hover.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), slider->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(slider, &move);
    }
    EXPECT_TRUE(slider->isSliderDown());
    EXPECT_EQ(commits.count(), 0);
    EXPECT_EQ(versionFiles(), before);

    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(200, y));
    EXPECT_EQ(commits.count(), 1);
    EXPECT_EQ(versionFiles(), before + 1);
    EXPECT_GT(slider->value(), 40);
    EXPECT_EQ(editor.layout()["parameters"]["width"].get<double>(), std::round(slider->value()));

    // A release without movement still counts as one change.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(200, y));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(200, y));
    EXPECT_EQ(commits.count(), 2);
    EXPECT_EQ(versionFiles(), before + 2);
}

// Wheel notches and arrow keys come in runs: the label follows each step, and the run makes one
// version, with its final value, once the steps pause.
TEST_F(EditorTest, WheelAndKeyStepsCommitOnceWhenThePausesCome) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    DoubleSlider* slider = ui.widthSlider;
    QSignalSpy commits(slider, &DoubleSlider::committed);
    const QPointF centre(slider->width() / 2.0, slider->height() / 2.0);
    const auto notch = [&](int delta) {
        QWheelEvent wheel(centre, slider->mapToGlobal(centre), {}, QPoint(0, delta), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider, &wheel);
    };

    int before = versionFiles();
    for (int i = 0; i < 10; ++i)
        notch(120);
    const double stepped = slider->value();
    EXPECT_GT(stepped, 45);
    EXPECT_EQ(ui.widthLabel->text(), widthLabelText(stepped));
    EXPECT_EQ(commits.count(), 0);
    EXPECT_EQ(versionFiles(), before);
    ASSERT_TRUE(QTest::qWaitFor([&] { return commits.count() > 0; }, 5000));
    QTest::qWait(DoubleSlider::stepPause + 100);
    EXPECT_EQ(commits.count(), 1);
    EXPECT_EQ(versionFiles(), before + 1);
    EXPECT_EQ(editor.layout()["parameters"]["width"].get<double>(), std::round(stepped));

    // Keys likewise; and pressing play right after the steps plays the stepped layout.
    before = versionFiles();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(versionFiles(), before);
    // Pressing play with key steps still pending commits them itself, so the round plays the
    // stepped width and exactly one version results.
    editor.startPlay();
    ASSERT_NE(editor.playView(), nullptr);
    editor.endForQuit(); // ends the round
    EXPECT_EQ(versionFiles(), before + 1);
    EXPECT_EQ(editor.layout()["parameters"]["width"].get<double>(), std::round(slider->value()));
    QTest::qWait(DoubleSlider::stepPause + 100); // play took the steps: no late commit follows
    EXPECT_EQ(commits.count(), 1);
    EXPECT_EQ(versionFiles(), before + 1);
}

// Width and depth round to whole metres and density and wear to two decimals: 40.5 → 41, 20.49 →
// 20, 0.825 → 0.83, 0.004 → 0. The labels are formatted from the raw slider values.
TEST_F(EditorTest, SliderValuesAreRoundedForTheGeneratorButNotForTheLabels) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    EXPECT_EQ(ui.widthLabel->text(), QStringLiteral("Width                                      40 m"));
    EXPECT_EQ(ui.depthLabel->text(), QStringLiteral("Depth                                      25 m"));
    EXPECT_EQ(ui.densityLabel->text(), QStringLiteral("Cover density                          82%"));
    EXPECT_EQ(ui.wearLabel->text(), QStringLiteral("Surface wear                           35%"));

    ui.widthSlider->setValue(40.5);
    ui.depthSlider->setValue(20.49);
    ui.densitySlider->setValue(0.825);
    ui.wearSlider->setValue(0.004);
    editor.parametersChanged();
    const nlohmann::json& parameters = editor.layout()["parameters"];
    EXPECT_EQ(parameters["width"].get<double>(), 41);
    EXPECT_EQ(parameters["depth"].get<double>(), 20);
    EXPECT_EQ(parameters["density"].get<double>(), 0.83);
    EXPECT_EQ(parameters["wear"].get<double>(), 0);
    // printf rounds halves to even: the label says 40 m while the layout is 41 m wide.
    EXPECT_EQ(ui.widthLabel->text(), QStringLiteral("Width                                      40 m"));
    EXPECT_EQ(ui.densityLabel->text(), QStringLiteral("Cover density                          82%"));
    EXPECT_EQ(ui.widthSlider->value(), 40.5); // the slider keeps what the user set

    // Here halves round up for sizes and fractions alike: 79.5 → 80, 59.5 → 60, 0.995 → 1, 0.005 →
    // 0.01.
    const Params rounded = roundedParams(7, 79.5, 59.5, 0.995, 0.005);
    EXPECT_EQ(rounded.width, 80);
    EXPECT_EQ(rounded.depth, 60);
    EXPECT_EQ(rounded.density, 1);
    EXPECT_EQ(rounded.wear, 0.01);
}

// With invalid seed text, a PageUp step moves the slider but not its label. commitPendingSteps
// forces the commit without waiting for the pause, and the commit is then refused with the seed
// message, leaving the label, layout and versions as they were.
TEST_F(EditorTest, InvalidSeedBlocksASliderChange) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    const nlohmann::json previous = editor.layout();
    const QString label = ui.widthLabel->text();
    const int before = versionFiles();
    ui.seedField->setText(QStringLiteral("12ab"));
    QTest::keyClick(ui.widthSlider, Qt::Key_PageUp);
    EXPECT_GT(ui.widthSlider->value(), 40);
    EXPECT_EQ(ui.widthLabel->text(), label);
    ui.widthSlider->commitPendingSteps();
    EXPECT_EQ(ui.status->text(), kSeedMessage);
    EXPECT_EQ(ui.widthLabel->text(), label);
    EXPECT_EQ(editor.layout(), previous);
    EXPECT_EQ(versionFiles(), before);
}

} // namespace
} // namespace arena::test
