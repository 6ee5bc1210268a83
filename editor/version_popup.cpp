#include "editor/version_popup.h"

#include <QKeyEvent>
#include <QWheelEvent>

namespace arena {

void VersionPopup::wheelEvent(QWheelEvent* event) {
    event->ignore();
}

void VersionPopup::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
        showPopup();
        event->accept();
        return;
    case Qt::Key_Space:
    case Qt::Key_F4:
    case Qt::Key_Select:
        QComboBox::keyPressEvent(event); // these open the list
        return;
    default:
        // Typing would pick the first matching version without opening the list.
        event->ignore();
    }
}

} // namespace arena
