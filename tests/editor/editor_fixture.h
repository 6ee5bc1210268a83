#pragma once

#include "editor/arena_app.h"
#include "tests/playview/widget_lookup.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace arena::test {

// One QApplication for the whole test program, on the X server xvfb-run provides. HOME and the
// XDG folders point into a temporary folder before anything can read them.
inline QApplication& editorApplication() {
    static QTemporaryDir home;
    // Never destroyed: widgets of the last test may outlive static destruction order.
    static QApplication* application = [] {
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
        static int argc = 1;
        static char name[] = "editor_test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *application;
}

// A generated layout document (defined where the generator's header can be included).
std::string layoutText(std::uint32_t seed, double width, double depth, double density, double wear);

// Each test gets its own data folder, so its saved versions start empty.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        editorApplication();
        ASSERT_TRUE(data.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    }

    // Starts an editor the way main() does.
    ArenaApp& start() {
        app = std::make_unique<ArenaApp>(buildMenuBar());
        app->start();
        return *app;
    }

    // Anywhere in the window, the play view's panel included.
    QPushButton* buttonTitled(const QString& title) const {
        return test::buttonTitled(*app->controls().window, title);
    }

    QString historyDir() const { return data.filePath(QStringLiteral("Orvex Ruvir/history")); }

    int versionFiles() const {
        return int(QDir(historyDir()).entryList({QStringLiteral("*.json")}, QDir::Files).size());
    }

    QTemporaryDir data;
    std::unique_ptr<ArenaApp> app;
};

} // namespace arena::test
