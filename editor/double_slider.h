#pragma once

#include <QSlider>

namespace arena {

// A horizontal slider over a continuous range of doubles. It keeps the exact value it was given
// or dragged to, and sends `committed` once per user change: when the knob is released, or at
// once for keyboard and page steps; never while dragging.
class DoubleSlider : public QSlider {
    Q_OBJECT
public:
    DoubleSlider(double minimum, double maximum, double value, QWidget* parent = nullptr);

    double value() const { return value_; }
    double minimumValue() const { return minimum_; }
    double maximumValue() const { return maximum_; }
    // Moves the knob without sending `committed`; the value is clamped to the range.
    void setValue(double value);

signals:
    void committed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    static constexpr int steps = 100000;
    int toSteps(double value) const;
    double fromSteps(int position) const;

    double minimum_;
    double maximum_;
    double value_;
    bool mouseHeld_ = false;
};

} // namespace arena
