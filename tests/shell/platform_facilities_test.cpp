// The single-instance and window-state facilities of this machine, against a temporary folder.

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "platform/single_instance.hpp"
#include "platform/window_state.hpp"
#include "shell/data_folder.hpp"

namespace ondra::platform {
namespace {

class FacilitiesTest : public shell::testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  }
};

TEST_F(FacilitiesTest, ASecondGuardAsksTheFirstForItsWindow) {
  GuardOutcome first = single_instance_guard("Local\\Ondra_Test_Instance");
  ASSERT_TRUE(first.acquired());
  ASSERT_GE(first.guard->request_fd(), 0);
  EXPECT_FALSE(first.guard->take_show_request());  // nothing pending yet

  GuardOutcome second = single_instance_guard("Local\\Ondra_Test_Instance");
  EXPECT_FALSE(second.acquired());
  EXPECT_TRUE(second.other_instance_exists);
  EXPECT_TRUE(first.guard->take_show_request());

  first.guard.reset();
  EXPECT_TRUE(single_instance_guard("Local\\Ondra_Test_Instance").acquired());
}

TEST_F(FacilitiesTest, AGuardThatCannotBeCreatedIsNotAnotherInstance) {
  ASSERT_TRUE(core::write_file(root_ / "blocked", "x").ok());
  ::setenv("XDG_RUNTIME_DIR", (root_ / "blocked").c_str(), 1);
  GuardOutcome outcome = single_instance_guard("Local\\Ondra_Test_Instance");
  EXPECT_FALSE(outcome.acquired());
  EXPECT_FALSE(outcome.other_instance_exists);
}

TEST_F(FacilitiesTest, WindowGeometryIsRememberedPerWindow) {
  const auto file = window_state_path();
  EXPECT_EQ(file, data_folder() / ".window-state.json");
  EXPECT_FALSE(load_window_geometry(file, "main"));
  ASSERT_TRUE(save_window_geometry(file, "main", {1000, 700, true}).ok());
  auto loaded = load_window_geometry(file, "main");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->width, 1000);
  EXPECT_EQ(loaded->height, 700);
  EXPECT_TRUE(loaded->maximized);
  EXPECT_FALSE(load_window_geometry(file, "tray-flyout"));
}

TEST_F(FacilitiesTest, InvalidWindowGeometryReadsAsNone) {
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
