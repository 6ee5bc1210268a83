#include "editor/double_slider.h"

#include <QMouseEvent>
#include <QProxyStyle>
#include <QSignalBlocker>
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
    setValue(value);

    // Keyboard and page steps change the value at once; a mouse press (which may jump the knob)
    // and drag are reported together when the button is released.
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        value_ = fromSteps(position);
        if (!mouseHeld_)
            emit committed();
    });
}

void DoubleSlider::setValue(double value) {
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
