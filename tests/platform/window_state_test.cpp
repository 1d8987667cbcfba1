// The remembered window sizes, against a temporary data folder.

#include "platform/window_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/files.hpp"
#include "test_environment.hpp"

namespace ondra::platform {
namespace {

namespace fs = std::filesystem;

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            core::path_from_utf8(std::string("ondra-window-state-") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    data_root_.emplace("LOCALAPPDATA", core::path_to_utf8(root_));
  }
  void TearDown() override {
    data_root_.reset();
    fs::remove_all(root_);
  }

  fs::path root_;
  std::optional<test_support::ScopedEnvironment> data_root_;
};

TEST_F(WindowStateTest, GeometryIsRememberedPerWindow) {
  const auto file = window_state_path();
  EXPECT_EQ(file, root_ / "Ondra" / ".window-state.json");
  EXPECT_FALSE(load_window_geometry(file, "main"));
  ASSERT_TRUE(save_window_geometry(file, "main", {1000, 700, true}).ok());
  ASSERT_TRUE(save_window_geometry(file, "tray-flyout", {360, 520, false}).ok());
  auto loaded = load_window_geometry(file, "main");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->width, 1000);
  EXPECT_EQ(loaded->height, 700);
  EXPECT_TRUE(loaded->maximized);
  ASSERT_TRUE(save_window_geometry(file, "main", {800, 600, false}).ok());
  EXPECT_EQ(load_window_geometry(file, "main")->width, 800);
  EXPECT_EQ(load_window_geometry(file, "tray-flyout")->height, 520);
  EXPECT_FALSE(load_window_geometry(file, "other"));
}

TEST_F(WindowStateTest, InvalidGeometryReadsAsNone) {
  const auto file = window_state_path();
  // Nested far past any stack, the file reads as missing rather than crashing the start.
  const std::string deep =
      R"({"main": {"width": 900, "height": 700}, "x": )" + std::string(60'000, '[') + std::string(60'000, ']') + "}";
  for (std::string_view text :
       {std::string_view("not json"), std::string_view("{\"main\": {\"width\": -5, \"height\": 700}}"),
        std::string_view("{\"main\": {\"width\": 900, \"height\": \"700\"}}"), std::string_view("[1, 2]"),
        std::string_view(deep)}) {
    ASSERT_TRUE(core::create_folders(file.parent_path()).ok());
    ASSERT_TRUE(core::write_file(file, text).ok());
    EXPECT_FALSE(load_window_geometry(file, "main")) << text.substr(0, 80);
  }
}

}  // namespace
}  // namespace ondra::platform
