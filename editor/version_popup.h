#pragma once

#include <QComboBox>

namespace arena {

// The saved versions pop-up. Restoring replaces the layout and rebuilds the hall, so only a pick
// from the open list (a click, or Return) chooses an entry: the wheel over the closed pop-up does
// nothing, and arrow keys or typing open the list instead of stepping through versions.
class VersionPopup : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace arena
