#include "scenegraph/primitives.h"

namespace arena {

GeometryPtr text(const QString& string, const QFont& font, float flatness) {
    return Geometry::create({}, {}, TextShape{string.toStdString(), float(font.pointSizeF()), flatness});
}

} // namespace arena
