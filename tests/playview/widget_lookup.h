#pragma once

#include <QPushButton>
#include <QString>
#include <gtest/gtest.h>

namespace arena::test {

// The button under `root` that says `title`, found the way a user finds it.
inline QPushButton* buttonTitled(const QWidget& root, const QString& title) {
    for (QPushButton* button : root.findChildren<QPushButton*>())
        if (button->text() == title)
            return button;
    ADD_FAILURE() << "no button " << title.toStdString();
    return nullptr;
}

} // namespace arena::test
