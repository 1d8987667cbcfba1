/*
 * Runs terminate_process_group against a fake machine whose process list is a recorded collection.
 * The call works from the collector's snapshot, collecting one if there is none, finds the group
 * by its id, compares its members with the identities running now and then starts an ending tool.
 * Tests queue the tool's answers in `ending_answers` and read the started commands from
 * `ending_runs`. A successful end drops the snapshot and a refusal by the tool keeps it, which
 * `collection_runs` makes visible.
 */
#include "monitor/process_ending.hpp"

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "monitor/fake_machine.hpp"

namespace ondra::monitor {
namespace {

using testing::FakeMachine;
using testing::tool_output;

// An unreadable fixture becomes empty text, so the test's own expectations report it.
std::string fixture(const std::string& name) {
  auto text = core::read_file(std::string(MONITOR_FIXTURES) + "/" + name);
  return text ? *text : std::string();
}

// Groups as the collection lists them: msedge (5120, 6044, 7312), Ondra (9001 with its web
// view helpers) and vmmemWSL (3300).
struct Harness {
  // Declared before the collector, which is given its address, so it is destroyed after it.
  FakeMachine machine;
  // The clock stands still, so a snapshot never grows old here. A second collection can only mean
  // that the snapshot was dropped.
  OverviewCollector collector{OverviewDependencies{
      &machine, OverviewClock{[] { return core::Instant{}; }, [] { return core::Result<std::uint64_t>(1u); }}, nullptr,
      nullptr}};

  // The ids must match those in the recorded collection; a member without an identity here counts
  // as already ended.
  Harness() {
    machine.collection_output = fixture("overview_typical.json");
    machine.add_processes({5120, 6044, 7312}, "msedge");
    machine.add_processes({9001, 9102, 9103}, "Ondra");
    machine.add_processes({3300}, "vmmemWSL");
  }

  // The checked access throws when that run never happened, which fails the test with no read past
  // the end.
  std::vector<std::string> run_arguments(std::size_t index) const { return machine.ending_runs.at(index).args; }
};

// Every case must end with an error and without starting a tool.
TEST(TerminateProcessGroup, RefusesWhatItMustNeverEnd) {
  struct Case {
    std::uint32_t id;
    std::function<void(Harness&)> arrange;
    std::string_view error;
    // Zero marks ids that are refused before the process list is even needed. One also makes the
    // loop collect first, and the call must then reuse that snapshot.
    int expected_collections;
  };
  const Case cases[] = {
      {0, nullptr, kCannotEndThisProcess, 0},
      {4242, nullptr, kCannotEndThisProcess, 0},                                      // the program's own id
      {9001, [](Harness& h) { h.machine.own_id = 9103; }, kCannotEndThisProcess, 1},  // own helper in the group
      {6044, nullptr, kNotInCurrentCollection, 1},                                    // a member, not the group's id
      {777, nullptr, kNotInCurrentCollection, 1},
      // 6044 was given to another program since the snapshot.
      {5120,
       [](Harness& h) {
         // The id still exists but its other details differ, so it is no longer the process in the
         // snapshot. The whole group is refused, unlike a member that has merely ended, which is
         // left out.
         h.machine.identities[6044] = {6044, 99999, "notepad"};
       },
       kNotInCurrentCollection, 1},
      // Every member has ended already.
      {5120, [](Harness& h) { h.machine.identities.clear(); }, kNotInCurrentCollection, 1},
  };
  for (const auto& c : cases) {
    Harness h;
    // The identities are taken at collection time; the change comes after it.
    if (c.expected_collections > 0) {
      ASSERT_TRUE(h.collector.collect_system_overview().ok());
    }
    // Calling an empty std::function throws, so cases without a change must skip this.
    if (c.arrange) c.arrange(h);
    auto ended = terminate_process_group(h.collector, c.id);
    ASSERT_FALSE(ended.ok()) << c.id;
    EXPECT_EQ(ended.error(), c.error) << c.id;
    EXPECT_TRUE(h.machine.ending_runs.empty()) << c.id;
    EXPECT_EQ(h.machine.collection_runs, c.expected_collections) << c.id;
  }
}

// Finding all members gone also drops the snapshot, although the call fails. Without that the dead
// group would stay listed.
TEST(TerminateProcessGroup, GroupWhoseMembersAllExitedIsListedAfreshNextTime) {
  Harness h;
  ASSERT_TRUE(h.collector.collect_system_overview().ok());
  h.machine.identities.clear();
  EXPECT_EQ(terminate_process_group(h.collector, 5120).error(), kNotInCurrentCollection);
  ASSERT_TRUE(h.collector.collect_system_overview().ok());
  EXPECT_EQ(h.machine.collection_runs, 2);
}

TEST(TerminateProcessGroup, EndsEveryMemberInOneRunAndClearsTheSnapshot) {
  Harness h;
  ASSERT_TRUE(terminate_process_group(h.collector, 5120).ok());
  ASSERT_EQ(h.machine.ending_runs.size(), 1u);
  EXPECT_EQ(h.machine.ending_runs[0].program, "taskkill.exe");
  // All members go into a single command, each with its own /PID, starting with the group's id.
  EXPECT_EQ(h.run_arguments(0), (std::vector<std::string>{"/PID", "5120", "/PID", "6044", "/PID", "7312"}));
  ASSERT_TRUE(h.collector.collect_system_overview().ok());
  // The ending call made the first collection itself; this second one shows that success dropped
  // the snapshot.
  EXPECT_EQ(h.machine.collection_runs, 2);
}

TEST(TerminateProcessGroup, MemberThatEndedMeanwhileIsLeftOut) {
  Harness h;
  ASSERT_TRUE(h.collector.collect_system_overview().ok());
  // 7312 is in the snapshot but no longer running, so the command must name only the other two and
  // the call still succeeds.
  h.machine.identities.erase(7312);
  ASSERT_TRUE(terminate_process_group(h.collector, 5120).ok());
  EXPECT_EQ(h.run_arguments(0), (std::vector<std::string>{"/PID", "5120", "/PID", "6044"}));
}

TEST(TerminateProcessGroup, ForcedRetryOnlyWhenWindowsAsksForIt) {
  struct Case {
    std::string first_stderr;
    // When nothing is queued for the second run, the fake answers with success.
    std::optional<core::ChildOutput> second;
    std::size_t expected_runs;
    std::optional<std::string> error;
  };
  // Only the recorded texts that ask for force lead to a second run. Access denied is final and
  // its own text is passed on, while blank error text gives a general message. That message uses
  // the display name, "Microsoft Edge", not the group name "msedge".
  const Case cases[] = {
      {fixture("taskkill_forced_en.txt"), std::nullopt, 2, std::nullopt},
      {fixture("taskkill_forced_pt.txt"), tool_output(1, "  \n"), 2, "O Windows não permitiu encerrar Microsoft Edge."},
      {fixture("taskkill_access_denied.txt"), std::nullopt, 1,
       core::child_error_text(fixture("taskkill_access_denied.txt"), "")},
      {" \r\n", std::nullopt, 1, "O Windows não permitiu encerrar Microsoft Edge."},
  };
  for (const auto& c : cases) {
    Harness h;
    h.machine.ending_answers.push_back(tool_output(1, c.first_stderr));
    if (c.second) h.machine.ending_answers.push_back(*c.second);
    auto ended = terminate_process_group(h.collector, 5120);
    ASSERT_EQ(h.machine.ending_runs.size(), c.expected_runs) << c.first_stderr;
    if (c.expected_runs == 2) {
      // The retry names the same members again and differs only by the leading /F.
      EXPECT_EQ(h.run_arguments(1), (std::vector<std::string>{"/F", "/PID", "5120", "/PID", "6044", "/PID", "7312"}));
    }
    EXPECT_EQ(ended.ok(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(ended.error(), *c.error);
    }
    // A failure leaves the snapshot in place.
    (void)h.collector.collect_system_overview();
    // The ending call collects once. After an error the next request reuses that snapshot, so the
    // count stays 1; after success it collects again and reaches 2.
    EXPECT_EQ(h.machine.collection_runs, c.error ? 1 : 2);
  }
}

TEST(TerminateProcessGroup, ToolsThatCannotStart) {
  Harness h;
  h.machine.ending_answers.push_back(core::fail("arquivo não encontrado"));
  EXPECT_EQ(terminate_process_group(h.collector, 5120).error(),
            "Não foi possível solicitar o encerramento: arquivo não encontrado");

  // The first queued answer goes to the graceful attempt and asks for force, so the start failure
  // hits the second attempt and gets a different message.
  Harness forced;
  forced.machine.ending_answers.push_back(tool_output(1, fixture("taskkill_forced_en.txt")));
  forced.machine.ending_answers.push_back(core::fail("arquivo não encontrado"));
  EXPECT_EQ(terminate_process_group(forced.collector, 5120).error(),
            "Não foi possível forçar o encerramento: arquivo não encontrado");
}

// This group is recognised by its name and ended through wsl.exe, so no process id appears in the
// command.
TEST(TerminateProcessGroup, WslVirtualMachineIsShutDownInstead) {
  Harness h;
  ASSERT_TRUE(terminate_process_group(h.collector, 3300).ok());
  ASSERT_EQ(h.machine.ending_runs.size(), 1u);
  EXPECT_EQ(h.machine.ending_runs[0].program, "wsl.exe");
  EXPECT_EQ(h.run_arguments(0), (std::vector<std::string>{"--shutdown"}));

  Harness refused;
  // A tool that ran and failed gets the refusal text; one that could not start gets a message with
  // the cause.
  refused.machine.ending_answers.push_back(tool_output(1));
  EXPECT_EQ(terminate_process_group(refused.collector, 3300).error(), "O WSL não permitiu desligar a máquina virtual.");

  Harness absent;
  absent.machine.ending_answers.push_back(core::fail("arquivo não encontrado"));
  EXPECT_EQ(terminate_process_group(absent.collector, 3300).error(),
            "Não foi possível solicitar o desligamento do WSL: arquivo não encontrado");
}

// wsl.exe runs within a deadline; one that hangs is killed there and reads as its refusal.
TEST(TerminateProcessGroup, AHungWslShutdownEndsAtItsDeadlineAsARefusal) {
  Harness hung;
  core::ChildOutput killed;
  killed.timed_out = true;
  hung.machine.ending_answers.push_back(killed);
  EXPECT_EQ(terminate_process_group(hung.collector, 3300).error(), "O WSL não permitiu desligar a máquina virtual.");
  ASSERT_EQ(hung.machine.ending_bounds.size(), 1u);
  // Only the presence of a deadline is required, so its length can change without touching this
  // test.
  EXPECT_GT(hung.machine.ending_bounds[0].deadline.count(), 0);
  EXPECT_EQ(hung.machine.ending_bounds[0].output_cap.bytes(), core::kMessageOutputCap.bytes());
}

TEST(IsWslGroup, AnyLetterCaseWithoutTrailingExe) {
  EXPECT_TRUE(is_wsl_group("vmmemWSL"));
  // The suffix is removed repeatedly, and the rest is compared without regard to case.
  EXPECT_TRUE(is_wsl_group("VMMEMWSL.exe.exe"));
  EXPECT_FALSE(is_wsl_group("vmmemwsl.EXE"));  // the suffix is removed as written
  EXPECT_FALSE(is_wsl_group("vmmem"));
}

// The display name wins once it is set; this is the label that the messages to the user carry.
TEST(GroupLabel, DescriptionElseName) {
  TopProcess group;
  group.name = "code";
  EXPECT_EQ(group_label(group), "code");
  group.display_name = "Visual Studio Code";
  EXPECT_EQ(group_label(group), "Visual Studio Code");
}

}  // namespace
}  // namespace ondra::monitor
