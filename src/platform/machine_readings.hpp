#pragma once
// The machine as the system monitor reads it: the process collection tool, processor times,
// memory, the system drive, graphics-engine counters, and the tools that end processes. The
// shapes follow Windows (100-ns time units, the system drive "C:\", PDH counter items,
// taskkill.exe); each machine gives its own implementation, and tests give a fake.

#include <cstdint>
#include <optional>
#include <string>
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

// What tells one process apart from a later one that was given the same id.
struct ProcessIdentity {
  std::uint32_t id = 0;
  std::uint64_t start_time = 0;
  std::string image_name;

  bool operator==(const ProcessIdentity&) const = default;
};

class MachineReadings {
 public:
  virtual ~MachineReadings() = default;

  // Runs the overview's collection tool and hands back its exit code and output unchanged.
  // On Windows that is PowerShell with the collection script; on Linux the same JSON record
  // is built from /proc and handed back as the tool's output.
  virtual core::Result<core::ChildOutput> run_overview_collection(const core::HiddenCommand& command) = 0;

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

  // Runs a tool that ends processes (taskkill.exe, wsl.exe) and hands back its exit code and
  // error output. On Linux taskkill.exe is played by signals with the tool's own exit codes
  // and messages; any other tool is run by its name.
  virtual core::Result<core::ChildOutput> run_ending_tool(const core::HiddenCommand& command) = 0;
};

// This machine's readings.
MachineReadings& this_machine();

}  // namespace ondra::platform
