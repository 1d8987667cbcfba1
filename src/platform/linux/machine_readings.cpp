// This machine's readings from /proc and statvfs, and its ending of processes by signals.
// The processes are handed to the monitor as they are; it groups them as on every machine.

#include "platform/machine_readings.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "core/text.hpp"
#include "platform/linux/proc_files.hpp"
#include "platform/linux/process_signals.hpp"

namespace ondra::platform {

namespace {

using namespace linux_proc;

class LinuxMachine final : public MachineReadings {
 public:
  std::optional<std::vector<ListedProcess>> running_processes() override { return list_processes(); }

  // WebKitGTK's web, network and GPU processes.
  bool is_web_view_helper(std::string_view lower_name) override {
    return lower_name == "webkitwebprocess" || lower_name == "webkitnetworkprocess" || lower_name == "webkitgpuprocess";
  }

  // The processes are read from /proc directly; there is no collection tool to run.
  core::Result<core::ChildOutput> run_overview_collection(const core::HiddenCommand& command,
                                                          const ToolBounds&) override {
    return core::fail("não há ferramenta de coleta neste sistema (" + command.program + ")");
  }

  std::optional<SystemTimes> system_times() override {
    const auto text = read_small_file("/proc/stat");
    if (!text || !text->starts_with("cpu ")) return std::nullopt;
    const auto fields = split_fields(core::first_line(*text).substr(4));
    if (fields.size() < 7) return std::nullopt;
    std::uint64_t ticks[7];
    for (std::size_t i = 0; i < 7; ++i) {
      auto value = parse_number<std::uint64_t>(fields[i]);
      if (!value) return std::nullopt;
      ticks[i] = *value;
    }
    // user nice system idle iowait irq softirq; time stolen by a hypervisor counts nowhere.
    const std::uint64_t idle = ticks[3] + ticks[4];
    SystemTimes times;
    times.idle = ticks_to_file_time_units(idle);
    times.user = ticks_to_file_time_units(ticks[0] + ticks[1]);
    times.kernel = ticks_to_file_time_units(ticks[2] + ticks[5] + ticks[6] + idle);
    return times;
  }

  unsigned logical_processor_count() override {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<unsigned>(count) : 1u;
  }

  std::optional<std::uint64_t> process_cpu_time(std::uint32_t id) override {
    auto stat = read_proc_stat(id);
    if (!stat) return std::nullopt;
    return ticks_to_file_time_units(stat->cpu_ticks);
  }

  std::optional<MemoryStatus> memory_status() override {
    const auto text = read_small_file("/proc/meminfo");
    if (!text) return std::nullopt;
    // Lines of "Key:   value kB"; the two wanted come first, so the read stops there.
    std::optional<std::uint64_t> total, available;
    for (std::size_t start = 0; start < text->size() && !(total && available);) {
      const std::size_t end = std::min(text->find('\n', start), text->size());
      const auto fields = split_fields(std::string_view(*text).substr(start, end - start));
      start = end + 1;
      if (fields.size() < 2) continue;
      auto kib = parse_number<std::uint64_t>(fields[1]);
      if (!kib) continue;
      if (fields[0] == "MemTotal:") total = *kib * 1024;
      if (fields[0] == "MemAvailable:") available = *kib * 1024;
    }
    if (!total || !available) return std::nullopt;
    return MemoryStatus{*total, *available};
  }

  std::optional<DriveSpace> system_drive_space() override {
    struct statvfs info {};
    if (::statvfs("/", &info) != 0) return std::nullopt;
    return DriveSpace{static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize,
                      static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize};
  }

  // No graphics-engine counters on this machine.
  std::optional<std::vector<GpuCounterItem>> gpu_engine_counters() override { return std::nullopt; }

  std::optional<ProcessIdentity> process_identity(std::uint32_t id) override {
    auto stat = read_proc_stat(id);
    if (!stat || has_exited(*stat)) return std::nullopt;
    return ProcessIdentity{id, stat->start_ticks, cached_process_name(*stat)};
  }

  std::uint32_t own_process_id() override { return static_cast<std::uint32_t>(::getpid()); }

  core::Result<EndOutcome> end_processes(const std::vector<std::uint32_t>& ids, bool force) override {
    return end_processes_by_signals(ids, force);
  }

  core::Result<core::ChildOutput> run_tool(const core::HiddenCommand& command, const ToolBounds& bounds) override {
    return core::run_hidden_with_deadline(command, bounds.deadline, std::chrono::milliseconds(20), bounds.output_cap);
  }
};

}  // namespace

MachineReadings& this_machine() {
  static LinuxMachine machine;
  return machine;
}

}  // namespace ondra::platform
