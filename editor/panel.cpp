/*
 * Lays out child widgets from frames with a bottom-left origin. When the panel's size differs from
 * its design size, stretch shares the difference among each child's flexible margins and sizes.
 * currentFrame computes a frame in bottom-left terms, and apply flips it into Qt's top-left
 * geometry. Every resize re-applies all frames, in the order they were placed.
 */
#include "editor/panel.h"

#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace arena {

namespace {

// Shares `delta` among the stretching parts of one axis in proportion to their design lengths,
// so that a margin and a size that both stretch keep their proportions as the window grows.
void stretch(double delta, double& lead, double& size, double& trail, bool flexLead, bool flexSize,
             bool flexTrail) {
    // If nothing on this axis is flexible, the child keeps its design frame on that axis.
    const int count = int(flexLead) + int(flexSize) + int(flexTrail);
    if (count == 0)
        return;
    const double total = (flexLead ? lead : 0) + (flexSize ? size : 0) + (flexTrail ? trail : 0);
    // Example: delta 100 with a flexible lead of 20 and size of 80 gives +20 and +80. If every
    // flexible part has length 0, each gets delta / count.
    auto share = [&](double part) { return total > 0 ? delta * part / total : delta / count; };
    const double dLead = flexLead ? share(lead) : 0;
    const double dSize = flexSize ? share(size) : 0;
    const double dTrail = flexTrail ? share(trail) : 0;
    lead += dLead;
    size += dSize;
    trail += dTrail;
}

} // namespace

QColor rgb(std::uint32_t value) {
    // Bits above the low 24 are ignored, and alpha stays opaque.
    return QColor(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

Panel::Panel(QSizeF designSize, QColor colour, QWidget* parent)
    : QWidget(parent)
    , design_(designSize)
    , colour_(colour) {
    // Starts at its design size, so frames apply unchanged until the first resize.
    resize(designSize.toSize());
}

void Panel::setCornerRadius(double radius) {
    radius_ = radius;
    update();
}

void Panel::place(QWidget* child, QRectF frame, unsigned springs) {
    child->setParent(this);
    placed_.push_back({child, frame, springs});
    // The child takes its frame immediately, not only on the next resize.
    apply(placed_.back());
    child->show();
}

QRectF Panel::currentFrame(const Placed& placed) const {
    const QRectF& f = placed.frame;
    // The trailing margins come from the design size, so a flexible right or top margin grows with
    // the window.
    double left = f.x(), width = f.width(), right = design_.width() - f.x() - f.width();
    double bottom = f.y(), height = f.height(), top = design_.height() - f.y() - f.height();
    stretch(this->width() - design_.width(), left, width, right, placed.springs & FlexLeft,
            placed.springs & FlexWidth, placed.springs & FlexRight);
    stretch(this->height() - design_.height(), bottom, height, top, placed.springs & FlexBottom,
            placed.springs & FlexHeight, placed.springs & FlexTop);
    if (placed.springs & KeepBottomInside)
        bottom = std::max(0.0, bottom);
    // A size shrunk below zero is drawn as zero.
    return QRectF(left, bottom, std::max(0.0, width), std::max(0.0, height));
}

QRectF Panel::frameOf(const QWidget* child) const {
    for (const Placed& placed : placed_)
        if (placed.widget == child)
            return currentFrame(placed);
    return {};
}

void Panel::apply(const Placed& placed) {
    const QRectF f = currentFrame(placed);
    // Flips y into Qt terms: top = panel height − y − frame height. A frame at y 10 with height 30
    // in a 200-high panel gets top 160.
    placed.widget->setGeometry(QRect(int(std::lround(f.x())), int(std::lround(height() - f.y() - f.height())),
                                     int(std::lround(f.width())), int(std::lround(f.height()))));
}

void Panel::layoutChildren() {
    for (const Placed& placed : placed_)
        apply(placed);
}

void Panel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void Panel::paintEvent(QPaintEvent*) {
    // A fully transparent colour paints nothing, so whatever is behind the panel shows through.
    if (colour_.alpha() == 0)
        return;
    QPainter painter(this);
    if (radius_ > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    } else {
        painter.fillRect(rect(), colour_);
    }
}

} // namespace arena
