/*
 * Fixture base whose folder name joins the run's random seed with the suite and test names, so
 * each test gets its own path under the system temporary directory.
 */
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

// A fresh folder per test, removed afterwards.
class TempFolderTest : public ::testing::Test {
protected:
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("arena-generator-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { std::filesystem::create_directories(folder); }
    // remove_all deletes everything the test wrote inside the folder, large sparse files included.
    void TearDown() override { std::filesystem::remove_all(folder); }
};
