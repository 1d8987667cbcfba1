#pragma once
// A machine whose readings the test sets, and which records the tools it was asked to run. It
// plays Windows: processes are listed by the collection tool unless the test sets
// `processes`, and ended through taskkill.exe.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine_readings.hpp"
#include "platform/taskkill.hpp"

namespace ondra::monitor::testing {

class FakeMachine final : public platform::MachineReadings {
 public:
  // The collection tool's answer; `start_error` set means it cannot be started.
  std::optional<std::string> start_error;
  std::optional<int> collection_exit_code = 0;  // none: killed
  std::string collection_output;
  bool collection_timed_out = false;
  bool collection_output_cut = false;
  int collection_runs = 0;
  std::optional<platform::ToolBounds> collection_bounds;
  // Called inside each collection run before it answers (a tool that hangs until released).
  std::function<void()> during_collection;
  std::optional<std::vector<platform::ListedProcess>> processes;

  std::optional<platform::SystemTimes> times;
  unsigned processors = 8;
  std::map<std::uint32_t, std::uint64_t> cpu_times;
  std::optional<platform::MemoryStatus> memory;
  std::optional<platform::DriveSpace> drive;
  std::optional<std::vector<platform::GpuCounterItem>> gpu_items;
  std::map<std::uint32_t, platform::ProcessIdentity> identities;
  std::uint32_t own_id = 4242;

  // Answers of the ending tools, taken in order; a missing answer is a success.
  std::vector<core::Result<core::ChildOutput>> ending_answers;
  std::vector<core::HiddenCommand> ending_runs;
  std::vector<platform::ToolBounds> ending_bounds;

  std::optional<std::vector<platform::ListedProcess>> running_processes() override { return processes; }
  bool is_web_view_helper(std::string_view lower_name) override { return lower_name == "msedgewebview2"; }
  core::Result<core::ChildOutput> run_overview_collection(const core::HiddenCommand&,
                                                          const platform::ToolBounds& bounds) override {
    ++collection_runs;
    collection_bounds = bounds;
    if (during_collection) during_collection();
    if (start_error) return core::fail(*start_error);
    core::ChildOutput output;
    output.exit_code = collection_exit_code;
    output.stdout_bytes = collection_output;
    output.timed_out = collection_timed_out;
    output.output_cut = collection_output_cut;
    return output;
  }
  std::optional<platform::SystemTimes> system_times() override { return times; }
  unsigned logical_processor_count() override { return processors; }
  std::optional<std::uint64_t> process_cpu_time(std::uint32_t id) override {
    auto it = cpu_times.find(id);
    return it == cpu_times.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<platform::MemoryStatus> memory_status() override { return memory; }
  std::optional<platform::DriveSpace> system_drive_space() override { return drive; }
  std::optional<std::vector<platform::GpuCounterItem>> gpu_engine_counters() override { return gpu_items; }
  std::optional<platform::ProcessIdentity> process_identity(std::uint32_t id) override {
    auto it = identities.find(id);
    return it == identities.end() ? std::nullopt : std::optional(it->second);
  }
  std::uint32_t own_process_id() override { return own_id; }
  core::Result<platform::EndOutcome> end_processes(const std::vector<std::uint32_t>& ids, bool force) override {
    return platform::end_processes_with_taskkill(
        ids, force, [this](const core::HiddenCommand& command, const platform::ToolBounds& bounds) {
          return run_tool(command, bounds);
        });
  }
  core::Result<core::ChildOutput> run_tool(const core::HiddenCommand& command,
                                           const platform::ToolBounds& bounds) override {
    const std::size_t index = ending_runs.size();
    ending_runs.push_back(command);
    ending_bounds.push_back(bounds);
    if (index < ending_answers.size()) return ending_answers[index];
    core::ChildOutput success;
    success.exit_code = 0;
    return success;
  }

  // Every listed id as a live process with a stable identity.
  void add_processes(const std::vector<std::uint32_t>& ids, const std::string& name) {
    for (std::uint32_t id : ids) identities[id] = platform::ProcessIdentity{id, 1000u + id, name};
  }
};

inline core::ChildOutput tool_output(int exit_code, std::string stderr_bytes = {}) {
  core::ChildOutput output;
  output.exit_code = exit_code;
  output.stderr_bytes = std::move(stderr_bytes);
  return output;
}

}  // namespace ondra::monitor::testing
