#include "editor/double_slider.h"

#include <QMouseEvent>
#include <QProxyStyle>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace arena {

namespace {

// A click on the groove jumps the knob there and starts a drag, so the change is sent once on
// release instead of repeating page steps while the button is held.
class JumpToClickStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

DoubleSlider::DoubleSlider(double minimum, double maximum, double value, QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
    , minimum_(minimum)
    , maximum_(maximum)
    , value_(minimum) {
    QSlider::setRange(0, steps);
    setSingleStep(steps / 100);
    setPageStep(steps / 10);
    setTickPosition(QSlider::NoTicks);
    setTracking(false);
    auto* style = new JumpToClickStyle;
    style->setParent(this);
    setStyle(style);
    stepPause_ = new QTimer(this);
    stepPause_->setSingleShot(true);
    stepPause_->setInterval(stepPause);
    connect(stepPause_, &QTimer::timeout, this, &DoubleSlider::committed);
    setValue(value);

    // Wheel, keyboard and page steps change the value at once and commit when they pause; a
    // mouse press (which may jump the knob) and drag are reported together on release.
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        value_ = fromSteps(position);
        if (mouseHeld_)
            return;
        stepPause_->start();
        emit stepped();
    });
}

bool DoubleSlider::hasPendingSteps() const {
    return stepPause_->isActive();
}

void DoubleSlider::commitPendingSteps() {
    if (!stepPause_->isActive())
        return;
    stepPause_->stop();
    emit committed();
}

void DoubleSlider::dropPendingSteps() {
    stepPause_->stop();
}

void DoubleSlider::setValue(double value) {
    dropPendingSteps();
    value_ = std::isfinite(value) ? std::clamp(value, minimum_, maximum_) : minimum_;
    const QSignalBlocker blocker(this);
    QSlider::setValue(toSteps(value_));
}

void DoubleSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        mouseHeld_ = true;
    QSlider::mousePressEvent(event);
}

void DoubleSlider::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && mouseHeld_) {
        mouseHeld_ = false;
        stepPause_->stop(); // the release commits earlier steps too
        emit committed();
    }
}

int DoubleSlider::toSteps(double value) const {
    if (maximum_ <= minimum_)
        return 0;
    return int(std::lround((value - minimum_) / (maximum_ - minimum_) * steps));
}

double DoubleSlider::fromSteps(int position) const {
    if (position <= 0)
        return minimum_;
    if (position >= steps)
        return maximum_;
    return minimum_ + (maximum_ - minimum_) * position / steps;
}

} // namespace arena
