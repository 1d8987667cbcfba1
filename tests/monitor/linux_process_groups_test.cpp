#include <gtest/gtest.h>

#include "platform/linux/machine_readings.hpp"
#include "platform/machine_readings.hpp"

namespace ondra::platform {
namespace {

constexpr std::uint64_t kMb = 1024 * 1024;

TEST(TopProcessGroups, WebViewHelpersAreChargedToTheProgramThatStartedThem) {
  const std::vector<ListedProcess> processes = {
      {1, 0, "systemd", 12 * kMb},
      {100, 1, "ondra", 50 * kMb},
      {200, 100, "WebKitWebProcess", 120 * kMb},
      {300, 200, "WebKitGPUProcess", 30 * kMb},      // through another helper
      {500, 9999, "WebKitNetworkProcess", 8 * kMb},  // its starter is gone
      {600, 601, "WebKitWebProcess", 4 * kMb},       // two helpers naming each other as parent
      {601, 600, "WebKitWebProcess", 2 * kMb},
  };
  const core::Json groups = top_process_groups(processes);
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0]["name"], "ondra");
  EXPECT_EQ(groups[0]["id"], 100);
  EXPECT_EQ(groups[0]["processIds"], core::Json({200, 100, 300}));
  EXPECT_EQ(groups[0]["processCount"], 3);
  EXPECT_EQ(groups[0]["memoryMb"], 200.0);
  EXPECT_EQ(groups[1]["name"], "systemd");
  EXPECT_EQ(groups[2]["name"], "WebKitNetworkProcess");
  EXPECT_EQ(groups[3]["processIds"], core::Json({600, 601}));
  EXPECT_EQ(groups[3]["id"], 600);  // no other member: the largest helper represents the group
}

TEST(TopProcessGroups, NamesGroupInAnyLetterCaseAndOnlyTheLargest25Remain) {
  std::vector<ListedProcess> processes = {{10, 1, "Code", kMb / 4}, {11, 1, "code", 0}};
  for (std::uint32_t i = 0; i < 30; ++i) processes.push_back({100 + i, 1, "tool" + std::to_string(i), (i + 1) * kMb});
  const core::Json groups = top_process_groups(processes);
  ASSERT_EQ(groups.size(), 25u);
  EXPECT_EQ(groups[0]["name"], "tool29");
  EXPECT_EQ(groups[24]["name"], "tool5");

  const core::Json small = top_process_groups({{10, 1, "Code", kMb / 4}, {11, 1, "code", 0}});
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0]["processCount"], 2);
  EXPECT_EQ(small[0]["memoryMb"], 0.2);  // 0.25 rounds to the even neighbour, as the script does
}

// Forced, so that even without the refusal the signal would be one the kernel never
// delivers to the first process.
TEST(EndingToolOnThisMachine, TheFirstProcessIsRefusedAsAccessDenied) {
  auto run = this_machine().run_ending_tool(core::hidden_command("taskkill.exe", {"/F", "/PID", "1"}));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 1);
  EXPECT_EQ(run->stderr_bytes, "ERRO: não foi possível encerrar o processo com PID 1.\nMotivo: acesso negado.\n");
}

}  // namespace
}  // namespace ondra::platform
