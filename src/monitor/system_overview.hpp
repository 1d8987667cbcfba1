#pragma once
// The overview snapshot: processor, graphics, memory, system drive, start-up count and the 25
// process groups with the most memory. The process listing (a PowerShell run on Windows) is
// reused for 3.5 seconds; every other figure is read on every call. One fresh collection runs
// at a time: a call that arrives while one runs answers the last snapshot, or, when there is
// none, waits for the one under way and shares its answer.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "monitor/process_group.hpp"
#include "monitor/process_sampling.hpp"
#include "platform/machine_readings.hpp"

namespace ondra::monitor {

inline constexpr std::string_view kOverviewSource = "Windows CIM + Process API";
// How long a fresh snapshot's process listing is answered again.
inline constexpr std::chrono::milliseconds kSnapshotReuseWindow{3500};
// How long the collection tool may run: a cold PowerShell with its CIM queries takes a few
// seconds; one that runs past this (broken WMI, a prompt nobody sees) has hung, is killed,
// and the collection fails as a failed run.
inline constexpr std::chrono::milliseconds kOverviewCollectionDeadline{30'000};
// How long a call with no snapshot to answer waits for the collection under way: its tool's
// deadline and time for the figures read around it (the start-up count runs tools of its own,
// each with its deadline).
inline constexpr std::chrono::milliseconds kCollectionJoinWait{90'000};

struct SystemOverview {
  std::optional<double> cpu_percent;
  std::optional<double> gpu_percent;
  std::optional<double> memory_used_gb;
  std::optional<double> memory_total_gb;
  std::optional<double> disk_used_gb;
  std::optional<double> disk_total_gb;
  std::uint32_t startup_item_count = 0;
  std::vector<TopProcess> top_processes;
  std::uint64_t sampled_at_unix_ms = 0;
  std::string source{kOverviewSource};
};

constexpr auto record_table(const SystemOverview*) {
  using R = SystemOverview;
  return core::record<R>(
      "SystemOverview", core::field("cpuPercent", &R::cpu_percent), core::field("gpuPercent", &R::gpu_percent),
      core::field("memoryUsedGb", &R::memory_used_gb), core::field("memoryTotalGb", &R::memory_total_gb),
      core::field("diskUsedGb", &R::disk_used_gb), core::field("diskTotalGb", &R::disk_total_gb),
      core::field("startupItemCount", &R::startup_item_count), core::field("topProcesses", &R::top_processes),
      core::field("sampledAtUnixMs", &R::sampled_at_unix_ms), core::field("source", &R::source));
}

// Each group member as it was read right after the collection, so that ending a group never
// reaches a process that has since been given a member's id. Kept beside the record, which
// goes to the page, and never in it.
using MemberIdentities = std::map<std::uint32_t, platform::ProcessIdentity>;

struct OverviewSnapshot {
  SystemOverview overview;
  MemberIdentities member_identities;
};

// PowerShell running the collection script, which prints the raw record as one JSON line.
core::HiddenCommand overview_collection_command();

// The collection's trimmed output as a snapshot taken at `sampled_at_unix_ms`.
core::Result<SystemOverview> parse_overview_json(std::string_view text, std::uint64_t sampled_at_unix_ms);

// Whether a snapshot stored at `stored_at` may still be answered at `now` (younger than 3.5 s;
// a stored instant in the future counts as no time passed).
bool snapshot_is_reusable(core::Instant stored_at, core::Instant now);

struct OverviewClock {
  std::function<core::Instant()> monotonic_now;
  // Unix milliseconds, or the clock's error when it reads earlier than 1970.
  std::function<core::Result<std::uint64_t>()> unix_ms;

  static OverviewClock system();
};

struct OverviewDependencies {
  platform::MachineReadings* machine = nullptr;
  OverviewClock clock;
  // The start-up inventory belongs to the services subsystem: the shell hands its count in.
  // Without one the count stays 0.
  std::function<core::Result<std::uint32_t>()> count_startup_items;
  // Called once per fresh collection, with its start instant and whether it succeeded.
  std::function<void(core::Instant started, bool succeeded)> audit_fresh_collection;
};

// This machine with the system clock, not yet counting start-up items.
OverviewDependencies this_machine_overview(std::function<void(core::Instant, bool)> audit_fresh_collection);

// Holds the snapshot cache and the usage samples; one per process serves the commands.
class OverviewCollector {
 public:
  explicit OverviewCollector(OverviewDependencies dependencies);

  core::Result<SystemOverview> collect_system_overview();
  // The same, with the members' identities beside it.
  core::Result<OverviewSnapshot> collect_snapshot();

  // After a group was ended, so that the next call lists the processes afresh: a collection
  // under way since before stores nothing, and no call takes its answer as a fresh one.
  void clear_snapshot_cache();

  // How many calls are waiting for the collection under way (for a look from outside).
  std::size_t callers_waiting();

  platform::MachineReadings& machine() { return *deps_.machine; }

 private:
  struct CachedSnapshot {
    OverviewSnapshot snapshot;
    core::Instant stored_at;
  };

  // What the listing read of the groups' members beside their figures.
  struct ReadWithListing {
    ListedProcessTimes times;
    MemberIdentities identities;
  };

  // The collection under way, if any, and how the last one ended; guarded by cache_mutex_.
  struct Collections {
    bool running = false;
    std::uint64_t started = 0;   // serial number of the last one started
    std::uint64_t finished = 0;  // serial number of the last one finished
    std::uint64_t running_generation = 0;
    std::optional<std::string> last_failure;  // of the one numbered `finished`
    std::size_t waiting = 0;
  };

  OverviewSnapshot refreshed_copy(const CachedSnapshot& cached);
  // Under the cache lock: the answer for a call that does not collect, or nothing when it must
  // collect. Waits (bounded) for the collection under way when there is nothing to answer.
  std::optional<core::Result<OverviewSnapshot>> answer_without_collecting(std::unique_lock<std::mutex>& lock);
  core::Result<OverviewSnapshot> collect_and_publish(std::unique_lock<std::mutex>& lock);
  core::Result<OverviewSnapshot> collect_fresh();
  core::Result<SystemOverview> list_processes(ReadWithListing& read);
  core::Result<SystemOverview> run_collection_tool();
  void refresh_memory(SystemOverview& overview);
  void read_system_drive(SystemOverview& overview);
  MemberIdentities read_member_identities(const SystemOverview& overview, MemberIdentities known);

  OverviewDependencies deps_;
  UsageSampler sampler_;
  std::mutex cache_mutex_;
  std::condition_variable collection_ended_;
  std::optional<CachedSnapshot> cache_;
  std::uint64_t generation_ = 0;  // moved on by every clearing of the cache
  Collections collections_;
};

}  // namespace ondra::monitor
