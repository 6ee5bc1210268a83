#pragma once

#include <QSlider>

class QTimer;

namespace arena {

// A horizontal slider over a continuous range of doubles. It keeps the exact value it was given
// or dragged to, and sends `committed` once per user change: when the knob is released, never
// while dragging. Wheel notches and keyboard steps come in runs, so each sends `stepped` at once
// and the run is committed once, after the user pauses for `stepPause` milliseconds.
class DoubleSlider : public QSlider {
    Q_OBJECT
public:
    DoubleSlider(double minimum, double maximum, double value, QWidget* parent = nullptr);

    double value() const { return value_; }
    double minimumValue() const { return minimum_; }
    double maximumValue() const { return maximum_; }
    // Moves the knob without sending `committed`, dropping any steps not yet committed (the new
    // value supersedes them); the value is clamped to the range.
    void setValue(double value);

    // Whether steps wait for their commit; the first commits them now, the second drops them.
    bool hasPendingSteps() const;
    void commitPendingSteps();
    void dropPendingSteps();

    static constexpr int stepPause = 400;

signals:
    void committed();
    void stepped();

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
    QTimer* stepPause_ = nullptr;
};

} // namespace arena
