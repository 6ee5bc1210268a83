#pragma once

#include <QGuiApplication>
#include <cstdlib>

namespace arena::test {

// Sign images need fonts, which need a QGuiApplication; the offscreen platform needs no display.
inline void ensureGuiApp() {
    if (QCoreApplication::instance())
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "scene_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

} // namespace arena::test
