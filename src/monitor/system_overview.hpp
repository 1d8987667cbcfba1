#pragma once
// The overview snapshot: processor, graphics, memory, system drive, start-up count and the 25
// process groups with the most memory. The process listing (a PowerShell run on Windows) is
// reused for 3.5 seconds; every other figure is read on every call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/json.hpp"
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

core::Json to_json(const SystemOverview& overview);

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

  // After a group was ended, so that the next call lists the processes afresh.
  void clear_snapshot_cache();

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

  std::optional<OverviewSnapshot> answer_from_cache();
  core::Result<OverviewSnapshot> collect_fresh();
  core::Result<SystemOverview> list_processes(ReadWithListing& read);
  core::Result<SystemOverview> run_collection_tool();
  void refresh_memory(SystemOverview& overview);
  void read_system_drive(SystemOverview& overview);
  MemberIdentities read_member_identities(const SystemOverview& overview, MemberIdentities known);

  OverviewDependencies deps_;
  UsageSampler sampler_;
  std::mutex cache_mutex_;
  std::optional<CachedSnapshot> cache_;
};

}  // namespace ondra::monitor
