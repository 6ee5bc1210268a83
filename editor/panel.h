#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace arena {

// How a child follows its parent's size, in the window's native terms: which of the margins and
// sizes stretch. Frames are given with the origin at the parent's lower left and y growing
// upwards; the panel turns them into Qt's top-left geometry on every resize.
enum Spring : unsigned {
    Fixed = 0,
    FlexLeft = 1u << 0, // keeps its distance to the right edge
    FlexWidth = 1u << 1,
    FlexRight = 1u << 2,
    FlexBottom = 1u << 3, // stays at the top
    FlexHeight = 1u << 4,
    FlexTop = 1u << 5,
    // Never lower than the parent's bottom edge: when the parent is too short, what is cut is
    // the top of the child, not its bottom.
    KeepBottomInside = 1u << 6,
};

// A plain view with a solid (optionally rounded) background that places its children by
// bottom-left frames and springs. Its design size is the size it was created with.
class Panel : public QWidget {
    Q_OBJECT
public:
    Panel(QSizeF designSize, QColor colour, QWidget* parent = nullptr);

    void setCornerRadius(double radius);
    // Adds `child` at `frame` (bottom-left origin, in this panel's design size) with `springs`.
    void place(QWidget* child, QRectF frame, unsigned springs = Fixed);
    // The child's current frame in bottom-left terms, for tests and for nested panels.
    QRectF frameOf(const QWidget* child) const;
    QSizeF designSize() const { return design_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Placed {
        QWidget* widget;
        QRectF frame;
        unsigned springs;
    };
    QRectF currentFrame(const Placed& placed) const;
    void apply(const Placed& placed);
    void layoutChildren();

    QSizeF design_;
    QColor colour_;
    double radius_ = 0;
    std::vector<Placed> placed_;
};

// The colour of a 0xRRGGBB value (sRGB, alpha 1).
QColor rgb(std::uint32_t value);

} // namespace arena
