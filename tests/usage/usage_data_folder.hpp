/*
 * Provides a base fixture that gives each test its own root_ and removes it afterwards; a derived
 * fixture that overrides SetUp() or TearDown() has to call these too.
 */
#pragma once
// A fresh data folder per test: LOCALAPPDATA points into a temporary folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files.hpp"
#include "test_environment.hpp"

namespace ondra::usage {

class UsageDataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("ondra-usage-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
             std::to_string(::getpid()));
    // Test name and process id can recur, so leftovers of an earlier run are cleared first.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    test_support::set_environment("LOCALAPPDATA", root_.string());
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path data() const { return core::app_data_dir(); }

  std::filesystem::path root_;
};

}  // namespace ondra::usage
