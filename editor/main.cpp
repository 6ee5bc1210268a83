#include "editor/arena_app.h"

#include <QApplication>
#include <QMenuBar>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orvex"));
    QApplication::setApplicationName(QStringLiteral("Orvex Ruvir"));
    QApplication::setDesktopFileName(QStringLiteral("orvex-ruvir"));
    // Closing the editor window ends the application.
    QApplication::setQuitOnLastWindowClosed(true);

    QMenuBar* menus = arena::buildMenuBar();
    arena::ArenaApp app(menus);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &app,
                     &arena::ArenaApp::applicationWillTerminate);
    app.applicationDidFinishLaunching();
    return QApplication::exec();
}
