// The machine and hardware readings against the system itself (Wine in CI). Wine answers no
// graphics-engine counters, so how their items are read is left to the portable tests of
// what the monitor makes of them.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/hardware_readings.hpp"
#include "platform/machine_readings.hpp"
#include "platform/text_case.hpp"

namespace ondra::platform {
namespace {

using namespace std::chrono_literals;

// Keeps this process busy until `moved` says the reading changed, or a bound a loaded machine
// does not reach.
template <class Moved>
bool busy_until(Moved moved) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  volatile std::uint64_t sink = 0;
  while (std::chrono::steady_clock::now() < give_up) {
    for (int i = 0; i < 100'000; ++i) sink = sink + static_cast<std::uint64_t>(i);
    if (moved()) return true;
  }
  return false;
}

bool ends_with_file_name(const std::string& path, std::string_view name) {
  return lower_case_full(path).ends_with(std::string("\\") + std::string(name));
}

// A child of this test that lives until it is ended, started without a console window.
class LongChild {
 public:
  LongChild() {
    std::wstring command = L"ping.exe -n 120 127.0.0.1";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                         &started)) {
      ::CloseHandle(started.hThread);
      process_ = started.hProcess;
      id_ = started.dwProcessId;
    }
  }
  ~LongChild() {
    if (!process_) return;
    if (!has_ended(0ms)) {
      ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, 30'000);
    }
    ::CloseHandle(process_);
  }
  LongChild(const LongChild&) = delete;
  LongChild& operator=(const LongChild&) = delete;

  bool started() const { return process_ != nullptr; }
  std::uint32_t id() const { return id_; }
  bool has_ended(std::chrono::milliseconds wait) const {
    return ::WaitForSingleObject(process_, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
  }

 private:
  HANDLE process_ = nullptr;
  std::uint32_t id_ = 0;
};

TEST(WindowsMachineReadings, SystemTimesMoveWhileThisProcessWorks) {
  auto& machine = this_machine();
  const auto first = machine.system_times();
  ASSERT_TRUE(first);
  EXPECT_GE(first->kernel, first->idle);  // kernel time includes idle time
  EXPECT_TRUE(busy_until([&] {
    const auto now = machine.system_times();
    return now && now->kernel + now->user > first->kernel + first->user;
  }));
  EXPECT_GE(machine.logical_processor_count(), 1u);
}

TEST(WindowsMachineReadings, CpuTimeOfThisProcessGrowsAndAnUnknownProcessHasNone) {
  auto& machine = this_machine();
  const std::uint32_t own = machine.own_process_id();
  EXPECT_EQ(own, ::GetCurrentProcessId());
  const auto first = machine.process_cpu_time(own);
  ASSERT_TRUE(first);
  EXPECT_TRUE(busy_until([&] { return machine.process_cpu_time(own).value_or(0) > *first; }));
  EXPECT_EQ(machine.process_cpu_time(0), std::nullopt);
}

TEST(WindowsMachineReadings, MemoryAndTheSystemDriveHaveSizes) {
  auto& machine = this_machine();
  const auto memory = machine.memory_status();
  ASSERT_TRUE(memory);
  EXPECT_GT(memory->total_bytes, 0u);
  EXPECT_GT(memory->available_bytes, 0u);
  EXPECT_LE(memory->available_bytes, memory->total_bytes);
  const auto drive = machine.system_drive_space();
  ASSERT_TRUE(drive);
  EXPECT_GT(drive->total_bytes, 0u);
  EXPECT_LE(drive->free_bytes, drive->total_bytes);
}

TEST(WindowsMachineReadings, OwnIdentityIsStableAndNamesThisProgram) {
  auto& machine = this_machine();
  const auto identity = machine.process_identity(machine.own_process_id());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->id, machine.own_process_id());
  EXPECT_GT(identity->start_time, 0u);
  EXPECT_TRUE(ends_with_file_name(identity->image_name, "platform_tests.exe")) << identity->image_name;
  EXPECT_EQ(machine.process_identity(identity->id), identity);
  EXPECT_EQ(machine.process_identity(0), std::nullopt);
}

TEST(WindowsMachineReadings, TaskkillEndsAChildAndItsIdentityGoesWithIt) {
  auto& machine = this_machine();
  LongChild child;
  ASSERT_TRUE(child.started());
  const auto identity = machine.process_identity(child.id());
  ASSERT_TRUE(identity);
  EXPECT_TRUE(ends_with_file_name(identity->image_name, "ping.exe")) << identity->image_name;

  const auto ended = machine.end_processes({child.id()}, true);
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(ended->kind, EndOutcome::Kind::ended) << ended->system_text;
  ASSERT_TRUE(child.has_ended(30s));
  // This test still holds the child's handle, so the system keeps the ended process's record.
  EXPECT_EQ(machine.process_identity(child.id()), std::nullopt);
}

// Wine has no graphics-engine counter object (and no formatted counter arrays at all), so
// there this only shows that their absence is an answer of none.
TEST(WindowsMachineReadings, GpuCountersAreNoneOrProcessEngineItems) {
  const auto items = this_machine().gpu_engine_counters();
  if (!items) return;
  for (const auto& item : *items) EXPECT_TRUE(item.instance_name.starts_with(u"pid_"));
}

TEST(WindowsMachineReadings, NamesTheWebViewRuntimeAsItsHelper) {
  EXPECT_TRUE(this_machine().is_web_view_helper("msedgewebview2"));
  EXPECT_FALSE(this_machine().is_web_view_helper("msedge"));
}

// Wine's PowerShell runs no scripts, so there the processes come from the system's snapshot,
// this test program among them.
TEST(WindowsMachineReadings, ListsTheProcessesWhereNoPowerShellRunsTheCollection) {
  const auto processes = this_machine().running_processes();
  if (!processes) return;  // a real PowerShell lists them through the collection script
  EXPECT_TRUE(std::any_of(processes->begin(), processes->end(),
                          [](const ListedProcess& process) { return process.id == ::GetCurrentProcessId(); }));
}

TEST(WindowsHardwareReadings, TheInterfaceTableAnswersWithTheLoopback) {
  const auto rows = this_machine_hardware().network_interfaces();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_FALSE(rows->empty());
  bool loopback = false;
  for (const auto& row : *rows) {
    EXPECT_FALSE(row.alias.empty() && row.description.empty());
    loopback = loopback || row.type == kInterfaceTypeLoopback;
  }
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace ondra::platform
