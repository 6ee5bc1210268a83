#pragma once

#include "export/runtime_export.h"
#include "runtime_reader.h"
#include "scenegraph/scene.h"
#include "tests/hall/gui_app.h"

#include <QtGlobal>
#include <algorithm>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace arena::test {

// Lines the export sends to the process log while one is being watched.
inline std::vector<std::string>& loggedLines() {
    static std::vector<std::string> lines;
    return lines;
}

// An empty scene, a fresh output folder (removed afterwards) and the export read back through
// the independent reader.
class ExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureGuiApp(); }

    void SetUp() override {
        std::filesystem::create_directories(base);
        loggedLines().clear();
        previousHandler =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                loggedLines().push_back(text.toStdString());
            });
    }
    void TearDown() override {
        qInstallMessageHandler(previousHandler);
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }

    // Exports the scene and reads the files back, failing the test on any problem the reader finds.
    RuntimeScene exported() {
        summary = OAExportScene(*scene, folder);
        auto check = readRuntimeScene(folder);
        EXPECT_THAT(check.problems, ::testing::IsEmpty());
        return check.scene;
    }

    NodePtr add(GeometryPtr geometry, const NodePtr& parent = nullptr) {
        auto node = Node::create(std::move(geometry));
        (parent ? parent : scene->rootNode())->addChild(node);
        return node;
    }

    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path base = [this] {
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '-');
        return std::filesystem::temp_directory_path() /
               ("arena-export-" + std::to_string(::getpid()) + "-" + name.substr(0, 80));
    }();
    std::filesystem::path folder = base / "out" / "runtime";
    ScenePtr scene = Scene::create();
    RuntimeExportSummary summary;
    QtMessageHandler previousHandler = nullptr;
};

} // namespace arena::test
