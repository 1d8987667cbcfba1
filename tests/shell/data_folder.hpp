/*
 * Before each test, builds an empty directory whose name joins the process id and the test name,
 * so concurrent test processes stay apart, and points LOCALAPPDATA at it.
 */
#pragma once
// A fresh data folder (LOCALAPPDATA) for each test, removed afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ondra::shell::testing {

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("ondra-shell-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    ::setenv("LOCALAPPDATA", root_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Only the path: SetUp creates root_ but not this folder beneath it.
  std::filesystem::path data_folder() const { return root_ / "Ondra"; }
  std::filesystem::path root_;
};

}  // namespace ondra::shell::testing
