#pragma once
// Processor and graphics figures that need two readings: the machine's load since the
// previous overview call, each process's share of the machine since then, and the
// graphics-engine use of each process, summed over the members of every group.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "monitor/process_group.hpp"
#include "platform/machine_readings.hpp"

namespace ondra::monitor {

struct GpuEngineReading {
  std::string engine_key;
  double utilisation = 0;  // percent
  std::uint32_t process_id = 0;
};

struct GpuUsage {
  std::map<std::uint32_t, double> per_process;
  double overall = 0;
};

// Instance names read "pid_<id>_luid_..._engtype_<type>".
std::optional<std::uint32_t> parse_gpu_instance_pid(std::string_view instance_name);
std::optional<std::string> parse_gpu_engine_key(std::string_view instance_name);

// The counter items that carry a usable reading (valid status, well-formed name, finite value).
std::vector<GpuEngineReading> usable_gpu_readings(const std::vector<platform::GpuCounterItem>& items);

GpuUsage aggregate_gpu_usage(const std::vector<GpuEngineReading>& readings);

// Busy share of the machine between two readings; none when no processor time passed.
std::optional<double> system_cpu_percent(const platform::SystemTimes& previous, const platform::SystemTimes& current);

// A process's share of all logical processors over `elapsed_seconds`; none when no time passed.
std::optional<double> process_cpu_share(std::uint64_t previous_time, std::uint64_t current_time, double elapsed_seconds,
                                        unsigned logical_processors);

// Processor times (100-ns units) that the process listing read at `read_at`; the sampler takes
// them instead of reading those processes again.
struct ListedProcessTimes {
  core::Instant read_at;
  std::map<std::uint32_t, std::uint64_t> cpu_times;
};

// Keeps the previous system and per-process readings between overview calls; each record has
// its own lock, held only while comparing and replacing.
class UsageSampler {
 public:
  UsageSampler(platform::MachineReadings& machine, std::function<core::Instant()> monotonic_now);

  std::optional<double> sample_system_cpu();
  std::map<std::uint32_t, double> sample_process_cpu(const std::vector<std::uint32_t>& ids,
                                                     const ListedProcessTimes* listed = nullptr);
  std::optional<GpuUsage> sample_gpu_engines();

  // Fills every group's cpuPercent and gpuPercent; answers the overall graphics percent.
  std::optional<double> attach_process_usage(std::vector<TopProcess>& groups,
                                             const ListedProcessTimes* listed = nullptr);

 private:
  struct ProcessReading {
    std::uint64_t cpu_time = 0;
    core::Instant read_at;
  };

  platform::MachineReadings& machine_;
  std::function<core::Instant()> monotonic_now_;
  std::mutex system_mutex_;
  std::optional<platform::SystemTimes> previous_system_;
  std::mutex process_mutex_;
  std::optional<std::map<std::uint32_t, ProcessReading>> previous_processes_;
};

}  // namespace ondra::monitor
