// Ends a group of children that this test started, through this machine's real readings.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "core/files.hpp"
#include "monitor/process_ending.hpp"

// POSIX leaves this declaration to the program; it is passed on so that the children inherit the
// test's environment.
extern char** environ;

namespace ondra::monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Process groups are listed by memory and only the largest stay, so each child must hold enough to
// keep its group in the list.
constexpr int kHeldMegabytes = 64;

// The second field of statm is the resident size in pages, hence the page size factor. A process
// whose file can't be read counts as 0.
std::uint64_t resident_bytes(pid_t id) {
  auto statm = core::read_file("/proc/" + std::to_string(id) + "/statm");
  if (!statm) return 0;
  const auto space = statm->find(' ');
  return std::stoull(statm->substr(space + 1)) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Children under a name no other process has, so the group holds them and nothing else.
class SleeperGroup {
 public:
  SleeperGroup(int count, bool ignore_graceful_end) {
    folder_ = fs::temp_directory_path() / ("monitor-test-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    // Linux keeps at most 15 characters of a process name. The prefix takes 8, which leaves room
    // for a seven-digit process id.
    name_ = "sleeper-" + std::to_string(::getpid());
    const fs::path program = folder_ / name_;
    fs::copy_file(MONITOR_TEST_SLEEPER, program, fs::copy_options::overwrite_existing);
    const std::string megabytes = std::to_string(kHeldMegabytes);
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> args{program.string(), megabytes};
      if (ignore_graceful_end) args.push_back("ignore-term");
      // These pointers refer into `args`, so `args` must be complete before this point and stay
      // alive through the spawn. The closing null marks the end of the list.
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      pid_t id = 0;
      // A child that fails to start is just not recorded, so tests check the number of ids before
      // relying on the group.
      if (::posix_spawn(&id, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0) ids_.push_back(id);
    }
    wait_until_memory_is_held();
  }

  ~SleeperGroup() {
    // Covers tests that stop early or never reap. SIGKILL also ends children that ignore SIGTERM,
    // and the wait leaves no zombie behind.
    for (pid_t id : ids_) {
      ::kill(id, SIGKILL);
      ::waitpid(id, nullptr, 0);
    }
    // With an error code the removal reports a failure instead of throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  const std::string& name() const { return name_; }
  const std::vector<pid_t>& ids() const { return ids_; }

  // Reaps every child; answers the signals that ended them.
  std::vector<int> reap() {
    std::vector<int> signals;
    for (pid_t id : ids_) {
      int status = 0;
      ::waitpid(id, &status, 0);
      // 0 stands for a child that exited by itself, which matches no expected signal.
      signals.push_back(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    // Once reaped, an id may be given to another process, so the destructor must not signal it
    // again.
    ids_.clear();
    return signals;
  }

 private:
  void wait_until_memory_is_held() {
    // One deadline is shared by all children. When it passes, the wait simply ends and the test's
    // own checks decide.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (pid_t id : ids_)
      while (resident_bytes(id) < kHeldMegabytes * 1024ull * 1024 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
  }

  fs::path folder_;
  std::string name_;
  std::vector<pid_t> ids_;
};

// The pointer leads into the overview's own list, so it is valid only while that overview lives
// unchanged.
const TopProcess* group_named(const SystemOverview& overview, const std::string& name) {
  for (const auto& group : overview.top_processes)
    if (group.name == name) return &group;
  return nullptr;
}

void end_sleepers(bool ignore_graceful_end, int expected_signal) {
  SleeperGroup sleepers(2, ignore_graceful_end);
  ASSERT_EQ(sleepers.ids().size(), 2u);
  OverviewCollector collector(this_machine_overview(nullptr));
  auto snapshot = collector.collect_snapshot();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  const TopProcess* group = group_named(snapshot->overview, sleepers.name());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->process_count, 2u);
  for (pid_t id : sleepers.ids()) EXPECT_TRUE(snapshot->member_identities.contains(static_cast<std::uint32_t>(id)));

  auto ended = terminate_process_group(collector, group->id);
  ASSERT_TRUE(ended.ok()) << ended.error();
  // Waiting for the children gives the signal that really ended each one: SIGTERM shows that force
  // was not needed, SIGKILL that it was.
  EXPECT_EQ(sleepers.reap(), (std::vector<int>{expected_signal, expected_signal}));
}

TEST(EndingOnThisMachine, GracefulEndStopsTheWholeGroup) { end_sleepers(false, SIGTERM); }

TEST(EndingOnThisMachine, GroupThatIgnoresTheGracefulEndIsEndedByForce) { end_sleepers(true, SIGKILL); }

bool is_running(pid_t id) {
  auto stat = core::read_file("/proc/" + std::to_string(id) + "/stat");
  if (!stat) return false;
  // The name sits in parentheses and may itself contain ")" or spaces, so the last ")" is the
  // reliable end. The state letter is two places on. An ended child that nobody has reaped still
  // has this file, with state Z, and must not count as running.
  const auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

// The first process is never signalled; its refusal must also spare the other member.
TEST(EndingOnThisMachine, RefusedMemberLeavesTheWholeGroupRunning) {
  SleeperGroup sleepers(1, false);
  ASSERT_EQ(sleepers.ids().size(), 1u);
  const pid_t sleeper = sleepers.ids()[0];
  // The sleeper comes first in the list, so signalling members one by one as they are checked
  // would already have ended it.
  auto outcome = platform::this_machine().end_processes({static_cast<std::uint32_t>(sleeper), 1}, true);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, (platform::EndOutcome{platform::EndOutcome::Kind::refused,
                                            "Não foi possível encerrar o processo com PID 1: acesso negado."}));
  EXPECT_TRUE(is_running(sleeper));
}

TEST(EndingOnThisMachine, OwnProcessIsRefused) {
  OverviewCollector collector(this_machine_overview(nullptr));
  EXPECT_EQ(terminate_process_group(collector, static_cast<std::uint32_t>(::getpid())).error(), kCannotEndThisProcess);
}

}  // namespace
}  // namespace ondra::monitor
