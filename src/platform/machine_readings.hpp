#pragma once
// The machine as the system monitor reads it: the running processes (or, where the processes
// are listed through a collection tool, that tool), processor times, memory, the system
// drive, graphics-engine counters, and ending processes. The shapes follow Windows (100-ns
// time units, the system drive "C:\", PDH counter items); each machine gives its own
// implementation, and tests give a fake.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/child_process.hpp"
#include "core/result.hpp"

namespace ondra::platform {

// Cumulative processor times of the whole machine, in 100-ns units; kernel includes idle.
struct SystemTimes {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};

struct MemoryStatus {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

struct DriveSpace {
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;  // all free bytes, not only those available to the caller
};

// One item of the "\GPU Engine(*)\Utilization Percentage" counter array.
struct GpuCounterItem {
  std::u16string instance_name;
  std::uint32_t status = 0;
  double value = 0;
};

// One running process as the machine lists it.
struct ListedProcess {
  ListedProcess() = default;
  ListedProcess(std::uint32_t id_, std::uint32_t parent_id_, std::string name_, std::uint64_t working_set_)
      : id(id_), parent_id(parent_id_), name(std::move(name_)), working_set(working_set_) {}

  std::uint32_t id = 0;
  std::uint32_t parent_id = 0;    // 0 when it has none
  std::string name;               // as the system names it, without an extension
  std::uint64_t working_set = 0;  // bytes
  // Where the listing reads them with the figures above at no extra cost (a stat file), the
  // answers process_cpu_time and process_identity (its start time, with `name` as the image
  // name) would give right now, so the monitor does not read the process a second time.
  std::optional<std::uint64_t> cpu_time;
  std::optional<std::uint64_t> start_time;
};

// How ending a set of processes went. Anything but `ended` carries the system's own words,
// shown to the user as they are; empty when it said nothing.
struct EndOutcome {
  enum class Kind { ended, needs_force, refused };
  Kind kind = Kind::ended;
  std::string system_text;

  bool operator==(const EndOutcome&) const = default;
};

// What tells one process apart from a later one that was given the same id.
struct ProcessIdentity {
  std::uint32_t id = 0;
  std::uint64_t start_time = 0;
  std::string image_name;

  bool operator==(const ProcessIdentity&) const = default;
};

// How a tool run by the machine is bounded, named by the caller that knows the tool: how long
// it may run and how much of its output is kept.
struct ToolBounds {
  std::chrono::milliseconds deadline;
  core::OutputCap output_cap;
};

class MachineReadings {
 public:
  virtual ~MachineReadings() = default;

  // Every running program, or none where the processes are listed through the collection
  // tool instead (Windows with a PowerShell that runs the collection script).
  virtual std::optional<std::vector<ListedProcess>> running_processes() = 0;
  // The processes that a web view runs for the program showing it, by lower-cased name.
  virtual bool is_web_view_helper(std::string_view lower_name) = 0;
  // Runs the overview's collection tool within `bounds` and hands back its exit code and
  // output unchanged; asked only where `running_processes` answers none.
  virtual core::Result<core::ChildOutput> run_overview_collection(const core::HiddenCommand& command,
                                                                  const ToolBounds& bounds) = 0;

  virtual std::optional<SystemTimes> system_times() = 0;
  // Never 0.
  virtual unsigned logical_processor_count() = 0;
  // Kernel plus user time of one process, in 100-ns units; empty when it cannot be read.
  virtual std::optional<std::uint64_t> process_cpu_time(std::uint32_t id) = 0;
  virtual std::optional<MemoryStatus> memory_status() = 0;
  // The system drive (C:\ on Windows, the root file system here).
  virtual std::optional<DriveSpace> system_drive_space() = 0;
  // Empty when the counters cannot be read.
  virtual std::optional<std::vector<GpuCounterItem>> gpu_engine_counters() = 0;

  virtual std::optional<ProcessIdentity> process_identity(std::uint32_t id) = 0;
  virtual std::uint32_t own_process_id() = 0;

  // Ends all of `ids` at once, without force unless `force`; fails only when the request
  // cannot be made at all (the system's text). After a refusal some may still have ended
  // where the system ends what it can (taskkill.exe does).
  virtual core::Result<EndOutcome> end_processes(const std::vector<std::uint32_t>& ids, bool force) = 0;
  // Runs a tool by its name (wsl.exe) within `bounds` and hands back its exit code and output.
  virtual core::Result<core::ChildOutput> run_tool(const core::HiddenCommand& command, const ToolBounds& bounds) = 0;
};

// This machine's readings.
MachineReadings& this_machine();

}  // namespace ondra::platform
