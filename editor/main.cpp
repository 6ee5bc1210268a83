#include "editor/arena_app.h"
#include "editor/batch_modes.h"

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
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &app, &arena::ArenaApp::endForQuit);
    app.start();
    // A batch job runs now and ends the application through the ordinary path, which stops the
    // play view it may have opened.
    if (const int status = arena::runBatchMode(app, QCoreApplication::arguments()); status >= 0)
        QMetaObject::invokeMethod(
            &application, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
    return QApplication::exec();
}
