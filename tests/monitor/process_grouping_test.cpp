/*
 * Runs group_processes on hand-written process lists and checks the groups it returns. The caller
 * supplies the helper test as a predicate on the name, so the same grouping is tried with two
 * notions of a helper. Groups are read by position, which also pins their order: largest memory
 * sum first.
 */
#include "monitor/process_grouping.hpp"

#include <gtest/gtest.h>

namespace ondra::monitor {
namespace {

using platform::ListedProcess;

constexpr std::uint64_t kMb = 1024 * 1024;

// The lists spell these names with capitals, yet the comparison is with lower case:
// group_processes has to lower a name before it asks.
bool webkit_helper(std::string_view lower_name) {
  return lower_name == "webkitwebprocess" || lower_name == "webkitgpuprocess" || lower_name == "webkitnetworkprocess";
}

TEST(GroupProcesses, WebViewHelpersAreChargedToTheProgramThatStartedThem) {
  const std::vector<ListedProcess> processes = {
      {1, 0, "systemd", 12 * kMb},
      {100, 1, "ondra", 50 * kMb},
      {200, 100, "WebKitWebProcess", 120 * kMb},
      {300, 200, "WebKitGPUProcess", 30 * kMb},      // through another helper
      {500, 9999, "WebKitNetworkProcess", 8 * kMb},  // its starter is gone
      {600, 601, "WebKitWebProcess", 4 * kMb},       // two helpers naming each other as parent
      {601, 600, "WebKitWebProcess", 2 * kMb},
  };
  const auto groups = group_processes(processes, webkit_helper);
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].name, "ondra");
  EXPECT_EQ(groups[0].id, 100u);
  // Members run from largest to smallest, 120, 50 and 30 MB, so a helper leads the list while id
  // and name come from 100. Process 300 arrives in two steps, by way of 200.
  EXPECT_EQ(groups[0].process_ids, (std::vector<std::uint32_t>{200, 100, 300}));
  EXPECT_EQ(groups[0].process_count, 3u);
  EXPECT_EQ(groups[0].memory_mb, 200.0);
  EXPECT_EQ(groups[0].display_name, "ondra");
  EXPECT_EQ(groups[0].publisher, std::nullopt);
  EXPECT_EQ(groups[1].name, "systemd");
  EXPECT_EQ(groups[2].name, "WebKitNetworkProcess");
  // The parents of 600 and 601 form a cycle, so the search for a starter has to end without one.
  // Their 4 + 2 = 6 MB rank behind the 8 MB helper.
  EXPECT_EQ(groups[3].process_ids, (std::vector<std::uint32_t>{600, 601}));
  EXPECT_EQ(groups[3].id, 600u);  // no other member: the largest helper represents the group
}

// The same rule serves the Windows runtime's helpers, whatever the machine calls them.
TEST(GroupProcesses, TheMachineSaysWhichProcessesAreHelpers) {
  const std::vector<ListedProcess> processes = {
      {10, 1, "Teams", 100 * kMb}, {11, 10, "msedgewebview2", 300 * kMb}, {12, 1, "WebKitWebProcess", kMb}};
  const auto groups = group_processes(processes, [](std::string_view name) { return name == "msedgewebview2"; });
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "Teams");
  EXPECT_EQ(groups[0].process_ids, (std::vector<std::uint32_t>{11, 10}));
  EXPECT_EQ(groups[1].name, "WebKitWebProcess");
}

TEST(GroupProcesses, NamesGroupInAnyLetterCaseAndOnlyTheLargest25Remain) {
  std::vector<ListedProcess> processes = {{10, 1, "Code", kMb / 4}, {11, 1, "code", 0}};
  for (std::uint32_t i = 0; i < 30; ++i) processes.push_back({100 + i, 1, "tool" + std::to_string(i), (i + 1) * kMb});
  const auto groups = group_processes(processes, webkit_helper);
  ASSERT_EQ(groups.size(), kTopGroupLimit);
  EXPECT_EQ(groups[0].name, "tool29");
  // The tools hold 1 to 30 MB, so position 24 falls to tool5 with 6 MB; the smaller tools and
  // Code's quarter of a megabyte are cut.
  EXPECT_EQ(groups[24].name, "tool5");

  const auto small = group_processes({{10, 1, "Code", kMb / 4}, {11, 1, "code", 0}}, webkit_helper);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0].process_count, 2u);
  EXPECT_EQ(small[0].memory_mb, 0.2);  // 0.25 rounds to the even neighbour, as the Windows collection does
}

}  // namespace
}  // namespace ondra::monitor
