#include "monitor/system_overview.hpp"

#include <chrono>
#include <unordered_set>
#include <utility>

#include "core/json_reader.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "monitor/process_grouping.hpp"

namespace ondra::monitor {

using core::Json;

namespace {

// Lists and groups the processes through CIM. Web view runtime processes say nothing about
// the application using them, so each is charged to its first ancestor that is not one
// (each process visited once, so a cycle of reused ids keeps the runtime's own key).
// The output is read as strict UTF-8, while Windows PowerShell writes redirected output in
// the console's code page; a description with an accent ("Experiência") would fail the
// whole snapshot, so the script switches its output to UTF-8 without a byte-order mark.
constexpr std::string_view kCollectionScript = R"ps(
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
$helper = 'msedgewebview2'
$processes = @(Get-Process -ErrorAction SilentlyContinue | Where-Object { $_.WorkingSet64 -ge 0 })
$byId = @{}
foreach ($p in $processes) { $byId[[uint32]$p.Id] = $p }
$parents = @{}
foreach ($c in @(Get-CimInstance Win32_Process -ErrorAction SilentlyContinue)) {
  $parents[[uint32]$c.ProcessId] = [uint32]$c.ParentProcessId
}
$rows = foreach ($p in $processes) {
  $key = $p.ProcessName.ToLowerInvariant()
  if ($key -eq $helper) {
    $seen = @{ ([uint32]$p.Id) = $true }
    $current = $parents[[uint32]$p.Id]
    while ($current -and $byId.ContainsKey($current) -and
           $byId[$current].ProcessName.ToLowerInvariant() -eq $helper -and -not $seen.ContainsKey($current)) {
      $seen[$current] = $true
      $current = $parents[$current]
    }
    if ($current -and $byId.ContainsKey($current) -and -not $seen.ContainsKey($current)) {
      $key = $byId[$current].ProcessName.ToLowerInvariant()
    }
  }
  [pscustomobject]@{ groupKey = $key; process = $p }
}
$groups = @($rows | Group-Object groupKey | ForEach-Object {
  $members = @($_.Group | ForEach-Object { $_.process } | Sort-Object WorkingSet64 -Descending)
  $rep = $members | Where-Object { $_.ProcessName.ToLowerInvariant() -ne $helper } | Select-Object -First 1
  if (-not $rep) { $rep = $members[0] }
  $sum = ($members | Measure-Object WorkingSet64 -Sum).Sum
  [pscustomobject]@{
    name = $rep.ProcessName
    id = [uint32]$rep.Id
    processIds = @($members | ForEach-Object { [uint32]$_.Id })
    processCount = $members.Count
    memoryMb = [math]::Round($sum / 1MB, 1)
  }
} | Sort-Object memoryMb -Descending | Select-Object -First 25)
$loads = @(Get-CimInstance Win32_Processor -ErrorAction SilentlyContinue |
  Where-Object { $null -ne $_.LoadPercentage } | ForEach-Object { [double]$_.LoadPercentage })
$cpu = $null
if ($loads.Count -gt 0) { $cpu = [math]::Round(($loads | Measure-Object -Average).Average, 1) }
$top = @(foreach ($g in $groups) {
  $displayName = $g.name
  $publisher = $null
  try {
    $p = Get-Process -Id $g.id -ErrorAction Stop
    if ($p.Path) {
      $info = [System.Diagnostics.FileVersionInfo]::GetVersionInfo($p.Path)
      if ($info.FileDescription) { $displayName = $info.FileDescription }
      if ($info.CompanyName) { $publisher = $info.CompanyName }
    }
  } catch { }
  [pscustomobject]@{
    name = $g.name; id = $g.id; processIds = $g.processIds; processCount = $g.processCount
    memoryMb = $g.memoryMb; displayName = $displayName; publisher = $publisher
  }
})
[pscustomobject]@{
  cpuPercent = $cpu; memoryUsedGb = $null; memoryTotalGb = $null; diskUsedGb = $null; diskTotalGb = $null
  startupItemCount = 0; topProcesses = $top
} | ConvertTo-Json -Compress -Depth 3
)ps";

// ---- reading the raw record ----

core::Result<TopProcess> read_group(const Json& json) {
  core::JsonRecordReader fields(json, "struct TopProcess");
  TopProcess group;
  group.name = fields.required<std::string>("name");
  group.id = fields.required<std::uint32_t>("id");
  group.memory_mb = fields.required<double>("memoryMb");
  group.process_ids = fields.optional<std::vector<std::uint32_t>>("processIds", {});
  group.process_count = fields.optional<std::uint64_t>("processCount", 1);
  group.display_name = fields.optional<std::string>("displayName");
  group.publisher = fields.optional<std::string>("publisher");
  group.cpu_percent = fields.optional<double>("cpuPercent");
  group.gpu_percent = fields.optional<double>("gpuPercent");
  if (!fields) return core::fail(fields.error());
  return group;
}

core::Result<SystemOverview> read_raw_overview(const Json& json) {
  core::JsonRecordReader fields(json, "struct RawSystemOverview");
  SystemOverview overview;
  overview.cpu_percent = fields.optional<double>("cpuPercent");
  overview.memory_used_gb = fields.optional<double>("memoryUsedGb");
  overview.memory_total_gb = fields.optional<double>("memoryTotalGb");
  overview.disk_used_gb = fields.optional<double>("diskUsedGb");
  overview.disk_total_gb = fields.optional<double>("diskTotalGb");
  overview.startup_item_count = fields.required<std::uint32_t>("startupItemCount");
  const Json* groups = fields.find("topProcesses");
  if (fields && groups == nullptr) fields.refuse("missing field `topProcesses`");
  if (fields && !groups->is_array()) fields.refuse(core::json_type_mismatch(*groups, "a sequence"));
  if (!fields) return core::fail(fields.error());
  for (const Json& item : *groups) {
    auto group = read_group(item);
    if (!group) return core::fail(group.error());
    overview.top_processes.push_back(std::move(*group));
  }
  return overview;
}

core::Result<std::uint64_t> system_unix_ms() {
  if (std::chrono::system_clock::now().time_since_epoch().count() < 0)
    return core::fail("a hora do sistema é anterior a 1970-01-01");
  return core::now_unix_ms();
}

}  // namespace

core::HiddenCommand overview_collection_command() {
  return core::hidden_command("powershell.exe",
                              {"-NoProfile", "-NonInteractive", "-Command", std::string(kCollectionScript)});
}

core::Result<SystemOverview> parse_overview_json(std::string_view text, std::uint64_t sampled_at_unix_ms) {
  constexpr std::string_view prefix = "Não foi possível interpretar o resumo do Windows: ";
  auto parsed = core::parse_json(text);
  if (!parsed) return core::fail(std::string(prefix) + parsed.error());
  auto overview = read_raw_overview(*parsed);
  if (!overview) return core::fail(std::string(prefix) + overview.error());
  if (overview->top_processes.size() > kTopGroupLimit) overview->top_processes.resize(kTopGroupLimit);
  overview->gpu_percent = std::nullopt;
  overview->source = kOverviewSource;
  overview->sampled_at_unix_ms = sampled_at_unix_ms;
  return overview;
}

bool snapshot_is_reusable(core::Instant stored_at, core::Instant now) {
  if (now <= stored_at) return true;
  return now - stored_at < kSnapshotReuseWindow;
}

OverviewClock OverviewClock::system() { return OverviewClock{core::monotonic_now, system_unix_ms}; }

OverviewDependencies this_machine_overview(std::function<void(core::Instant, bool)> audit_fresh_collection) {
  return OverviewDependencies{&platform::this_machine(), OverviewClock::system(), nullptr,
                              std::move(audit_fresh_collection)};
}

OverviewCollector::OverviewCollector(OverviewDependencies dependencies)
    : deps_(std::move(dependencies)), sampler_(*deps_.machine, deps_.clock.monotonic_now) {}

core::Result<SystemOverview> OverviewCollector::collect_system_overview() {
  auto snapshot = collect_snapshot();
  if (!snapshot) return core::fail(snapshot.error());
  return std::move(snapshot->overview);
}

core::Result<OverviewSnapshot> OverviewCollector::collect_snapshot() {
  std::unique_lock lock(cache_mutex_);
  if (auto answer = answer_without_collecting(lock)) return std::move(*answer);
  return collect_and_publish(lock);
}

// A young snapshot is answered again. While a collection runs, the last snapshot is answered
// with its moving figures read anew, so a tool that hangs costs the polls nothing but
// freshness; with no snapshot the call waits for the run and takes its success or failure.
// A run begun before the cache was cleared serves no call that came after the clearing.
std::optional<core::Result<OverviewSnapshot>> OverviewCollector::answer_without_collecting(
    std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (cache_ && snapshot_is_reusable(cache_->stored_at, deps_.clock.monotonic_now())) return refreshed_copy(*cache_);
    if (!collections_.running) return std::nullopt;
    if (cache_) return refreshed_copy(*cache_);
    const std::uint64_t awaited = collections_.started;
    const std::uint64_t awaited_generation = collections_.running_generation;
    ++collections_.waiting;
    const bool ended =
        collection_ended_.wait_for(lock, kCollectionJoinWait, [&] { return collections_.finished >= awaited; });
    --collections_.waiting;
    if (!ended) return core::Result<OverviewSnapshot>(core::fail("A coleta do Windows falhou"));
    const bool shared = awaited_generation == generation_ && collections_.finished == awaited;
    if (shared && collections_.last_failure)
      return core::Result<OverviewSnapshot>(core::fail(*collections_.last_failure));
  }
}

// Runs the collection with the cache lock released, then stores its snapshot unless the cache
// was cleared meanwhile, and wakes the calls that wait for it.
core::Result<OverviewSnapshot> OverviewCollector::collect_and_publish(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t serial = ++collections_.started;
  const std::uint64_t generation = generation_;
  collections_.running = true;
  collections_.running_generation = generation;
  lock.unlock();
  const core::Instant started = deps_.clock.monotonic_now();
  auto fresh = collect_fresh();
  lock.lock();
  if (fresh && generation == generation_) cache_ = CachedSnapshot{*fresh, deps_.clock.monotonic_now()};
  collections_.running = false;
  collections_.finished = serial;
  collections_.last_failure = fresh ? std::nullopt : std::optional<std::string>(fresh.error());
  lock.unlock();
  collection_ended_.notify_all();
  if (deps_.audit_fresh_collection) deps_.audit_fresh_collection(started, fresh.ok());
  return fresh;
}

void OverviewCollector::clear_snapshot_cache() {
  std::lock_guard lock(cache_mutex_);
  cache_.reset();
  ++generation_;
}

std::size_t OverviewCollector::callers_waiting() {
  std::lock_guard lock(cache_mutex_);
  return collections_.waiting;
}

// The listing, drive and start-up count stay as stored; everything that moves is read anew.
// Called under the cache lock, so overlapping reuses sample one after the other.
OverviewSnapshot OverviewCollector::refreshed_copy(const CachedSnapshot& cached) {
  OverviewSnapshot copy = cached.snapshot;
  SystemOverview& overview = copy.overview;
  if (auto cpu = sampler_.sample_system_cpu()) overview.cpu_percent = cpu;
  refresh_memory(overview);
  if (auto now = deps_.clock.unix_ms()) overview.sampled_at_unix_ms = *now;
  overview.gpu_percent = sampler_.attach_process_usage(overview.top_processes);
  return copy;
}

core::Result<OverviewSnapshot> OverviewCollector::collect_fresh() {
  ReadWithListing listed;
  auto overview = list_processes(listed);
  if (!overview) return core::fail(overview.error());
  OverviewSnapshot snapshot{std::move(*overview), {}};
  snapshot.member_identities = read_member_identities(snapshot.overview, std::move(listed.identities));
  SystemOverview& fresh = snapshot.overview;
  if (auto cpu = sampler_.sample_system_cpu()) fresh.cpu_percent = cpu;
  refresh_memory(fresh);
  read_system_drive(fresh);
  if (deps_.count_startup_items) {
    if (auto count = deps_.count_startup_items()) fresh.startup_item_count = *count;
  }
  fresh.gpu_percent = sampler_.attach_process_usage(fresh.top_processes, &listed.times);
  return snapshot;
}

// A machine that lists its processes has them grouped here; elsewhere the collection tool
// lists and groups them. What the listing read of the kept groups' members beside their
// memory (processor time, start time) is handed on in `read`, so they are not read again.
core::Result<SystemOverview> OverviewCollector::list_processes(ReadWithListing& read) {
  auto processes = deps_.machine->running_processes();
  if (!processes) return run_collection_tool();
  read.times.read_at = deps_.clock.monotonic_now();
  auto now = deps_.clock.unix_ms();
  if (!now) return core::fail("Relógio do sistema inválido: " + now.error());
  SystemOverview overview;
  overview.top_processes = group_processes(
      *processes, [this](std::string_view lower_name) { return deps_.machine->is_web_view_helper(lower_name); });
  overview.sampled_at_unix_ms = *now;
  std::unordered_set<std::uint32_t> members;
  for (const auto& group : overview.top_processes)
    for (std::uint32_t id : group_members(group)) members.insert(id);
  for (const auto& process : *processes) {
    if (!members.contains(process.id)) continue;
    if (process.cpu_time) read.times.cpu_times.emplace(process.id, *process.cpu_time);
    if (process.start_time)
      read.identities.emplace(process.id, platform::ProcessIdentity{process.id, *process.start_time, process.name});
  }
  return overview;
}

core::Result<SystemOverview> OverviewCollector::run_collection_tool() {
  auto output = deps_.machine->run_overview_collection(
      overview_collection_command(), platform::ToolBounds{kOverviewCollectionDeadline, core::kListOutputCap});
  if (!output) return core::fail("Não foi possível iniciar a coleta do Windows: " + output.error());
  // A run killed at its deadline has no exit code; one past its cap printed only the
  // beginning of its record.
  if (output->exit_code != 0 || output->output_cut) return core::fail("A coleta do Windows falhou");
  if (auto error = core::utf8_error(output->stdout_bytes))
    return core::fail("A coleta retornou texto inválido: " + *error);
  const std::string_view text = core::trim(output->stdout_bytes);
  auto now = deps_.clock.unix_ms();
  if (!now) return core::fail("Relógio do sistema inválido: " + now.error());
  return parse_overview_json(text, *now);
}

void OverviewCollector::refresh_memory(SystemOverview& overview) {
  auto memory = deps_.machine->memory_status();
  if (!memory) return;
  const std::uint64_t used =
      memory->available_bytes > memory->total_bytes ? 0 : memory->total_bytes - memory->available_bytes;
  overview.memory_total_gb = core::bytes_to_gb_rounded(memory->total_bytes);
  overview.memory_used_gb = core::bytes_to_gb_rounded(used);
}

void OverviewCollector::read_system_drive(SystemOverview& overview) {
  auto drive = deps_.machine->system_drive_space();
  if (!drive) return;
  const std::uint64_t used = drive->free_bytes > drive->total_bytes ? 0 : drive->total_bytes - drive->free_bytes;
  overview.disk_total_gb = core::bytes_to_gb_rounded(drive->total_bytes);
  overview.disk_used_gb = core::bytes_to_gb_rounded(used);
}

MemberIdentities OverviewCollector::read_member_identities(const SystemOverview& overview, MemberIdentities known) {
  MemberIdentities identities = std::move(known);
  for (const auto& group : overview.top_processes) {
    for (std::uint32_t id : group_members(group)) {
      if (identities.contains(id)) continue;
      if (auto identity = deps_.machine->process_identity(id)) identities.emplace(id, std::move(*identity));
    }
  }
  return identities;
}

}  // namespace ondra::monitor
