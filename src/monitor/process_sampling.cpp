/*
 * Computes processor and graphics load, partly as pure functions over readings and partly in a
 * sampler that remembers earlier ones. Processor figures are differences between cumulative
 * counters, so a first call only sets the baseline. Graphics counter items are filtered, parsed
 * and aggregated within one call. attach_process_usage joins the per-process figures of both kinds
 * onto the groups.
 */
#include "monitor/process_sampling.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/numbers.hpp"
#include "core/text.hpp"

namespace ondra::monitor {

namespace {

constexpr double kTimeUnitsPerSecond = 10'000'000.0;  // 100-ns units
constexpr std::uint32_t kCounterValidData = 0;
constexpr std::uint32_t kCounterNewData = 1;
constexpr std::string_view kPidPrefix = "pid_";
constexpr std::string_view kEngineTypeMarker = "_engtype_";

// A counter that went backwards counts as no progress; plain unsigned subtraction would wrap to a
// huge value.
std::uint64_t delta_or_zero(std::uint64_t current, std::uint64_t previous) {
  return current > previous ? current - previous : 0;
}

}  // namespace

std::optional<std::uint32_t> parse_gpu_instance_pid(std::string_view instance_name) {
  if (!instance_name.starts_with(kPidPrefix)) return std::nullopt;
  std::string_view digits = instance_name.substr(kPidPrefix.size());
  digits = digits.substr(0, digits.find('_'));
  // from_chars accepts no leading plus sign, so one is dropped first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole text must be consumed: "12x" stops early and 4294967296 overflows 32 bits, so both
  // are refused.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

// Drops the process id and engine type, so processes using one engine share a key:
// "pid_12_luid_0x0_0x1_phys_0_eng_3_engtype_3D" gives "luid_0x0_0x1_phys_0_eng_3".
std::optional<std::string> parse_gpu_engine_key(std::string_view instance_name) {
  if (!instance_name.starts_with(kPidPrefix)) return std::nullopt;
  const auto separator = instance_name.find('_', kPidPrefix.size());
  if (separator == std::string_view::npos) return std::nullopt;
  std::string_view key = instance_name.substr(separator + 1);
  key = key.substr(0, key.find(kEngineTypeMarker));
  if (key.size() < 5 || !key.starts_with("luid_")) return std::nullopt;
  return std::string(key);
}

std::vector<GpuEngineReading> usable_gpu_readings(const std::vector<platform::GpuCounterItem>& items) {
  std::vector<GpuEngineReading> readings;
  for (const auto& item : items) {
    if (item.status != kCounterValidData && item.status != kCounterNewData) continue;
    // A NaN or infinity would spread through the maxima and sums in aggregate_gpu_usage.
    if (!core::is_valid_utf16(item.instance_name) || !std::isfinite(item.value)) continue;
    const std::string name = core::utf16_to_utf8(item.instance_name);
    auto id = parse_gpu_instance_pid(name);
    auto key = parse_gpu_engine_key(name);
    if (!id || !key) continue;
    readings.push_back({std::move(*key), item.value, *id});
  }
  return readings;
}

// A process gets the figure of its busiest engine, while overall is the highest engine total
// across processes. With process 1 at 40 on engine A and 50 on B, and process 2 at 30 on A, the
// processes get 50 and 30, and overall is max(70, 50) = 70.
GpuUsage aggregate_gpu_usage(const std::vector<GpuEngineReading>& readings) {
  GpuUsage usage;
  std::map<std::string, double> per_engine;
  for (const auto& reading : readings) {
    const double value = std::max(reading.utilisation, 0.0);
    auto [it, inserted] = usage.per_process.try_emplace(reading.process_id, 0.0);
    it->second = std::max(it->second, value);
    per_engine[reading.engine_key] += value;
  }
  double busiest = 0;
  for (const auto& [key, sum] : per_engine) busiest = std::max(busiest, sum);
  usage.overall = core::round_one_decimal(std::clamp(busiest, 0.0, 100.0));
  for (auto& [id, value] : usage.per_process) value = core::round_one_decimal(value);
  return usage;
}

// Kernel time is taken to include idle time, so idle is subtracted from the total: kernel 800,
// user 200 and idle 700 leave 300 busy of 1000, or 30.0.
std::optional<double> system_cpu_percent(const platform::SystemTimes& previous, const platform::SystemTimes& current) {
  const std::uint64_t kernel = delta_or_zero(current.kernel, previous.kernel);
  const std::uint64_t user = delta_or_zero(current.user, previous.user);
  const std::uint64_t idle = delta_or_zero(current.idle, previous.idle);
  const std::uint64_t total = kernel + user;
  if (total == 0) return std::nullopt;
  const std::uint64_t busy = delta_or_zero(total, idle);
  return core::round_one_decimal(static_cast<double>(busy) / static_cast<double>(total) * 100.0);
}

// The share is of the whole machine, not of one processor: 20,000,000 units are 2 seconds, which
// over 2 elapsed seconds on 8 processors is 12.5. logical_processors must not be 0;
// sample_process_cpu passes at least 1.
std::optional<double> process_cpu_share(std::uint64_t previous_time, std::uint64_t current_time, double elapsed_seconds,
                                        unsigned logical_processors) {
  if (elapsed_seconds <= 0) return std::nullopt;
  const double used_seconds = static_cast<double>(delta_or_zero(current_time, previous_time)) / kTimeUnitsPerSecond;
  const double share = used_seconds / (elapsed_seconds * logical_processors) * 100.0;
  return core::round_one_decimal(std::min(share, 100.0));
}

UsageSampler::UsageSampler(platform::MachineReadings& machine, std::function<core::Instant()> monotonic_now)
    : machine_(machine), monotonic_now_(std::move(monotonic_now)) {}

std::optional<double> UsageSampler::sample_system_cpu() {
  auto current = machine_.system_times();
  if (!current) return std::nullopt;
  std::lock_guard lock(system_mutex_);
  // The new reading becomes the baseline even when no figure can be given yet; a failed reading
  // has already returned and leaves the old baseline in place.
  auto previous = std::exchange(previous_system_, current);
  if (!previous) return std::nullopt;
  return system_cpu_percent(*previous, *current);
}

std::map<std::uint32_t, double> UsageSampler::sample_process_cpu(const std::vector<std::uint32_t>& ids,
                                                                 const ListedProcessTimes* listed) {
  const core::Instant now = monotonic_now_();
  const unsigned processors = std::max(machine_.logical_processor_count(), 1u);
  std::map<std::uint32_t, ProcessReading> readings;
  for (std::uint32_t id : ids) {
    if (listed) {
      if (auto known = listed->cpu_times.find(id); known != listed->cpu_times.end()) {
        // Listed times were read before this call, so they keep their own read_at, and elapsed
        // time is worked out per process.
        readings[id] = {known->second, listed->read_at};
        continue;
      }
    }
    if (auto time = machine_.process_cpu_time(id)) readings[id] = {*time, now};
  }

  std::lock_guard lock(process_mutex_);
  std::map<std::uint32_t, double> shares;
  if (previous_processes_) {
    for (const auto& [id, reading] : readings) {
      auto previous = previous_processes_->find(id);
      if (previous == previous_processes_->end()) continue;
      const auto elapsed = std::max(reading.read_at - previous->second.read_at, core::Instant::duration::zero());
      const double seconds = std::chrono::duration<double>(elapsed).count();
      if (auto share = process_cpu_share(previous->second.cpu_time, reading.cpu_time, seconds, processors))
        shares[id] = *share;
    }
  }
  // Replaces the whole map, so an id left out of this call loses its baseline and needs two more
  // readings to have a share again.
  previous_processes_ = std::move(readings);
  return shares;
}

std::optional<GpuUsage> UsageSampler::sample_gpu_engines() {
  auto items = machine_.gpu_engine_counters();
  if (!items) return std::nullopt;
  auto readings = usable_gpu_readings(*items);
  // No usable reading means unknown, not 0 percent.
  if (readings.empty()) return std::nullopt;
  return aggregate_gpu_usage(readings);
}

std::optional<double> UsageSampler::attach_process_usage(std::vector<TopProcess>& groups,
                                                         const ListedProcessTimes* listed) {
  std::vector<std::uint32_t> all_members;
  for (const auto& group : groups) {
    auto members = group_members(group);
    all_members.insert(all_members.end(), members.begin(), members.end());
  }
  // Sampled once for all groups together: a call per group would replace the baseline with that
  // group's members alone and leave the others without shares.
  const auto shares = sample_process_cpu(all_members, listed);
  const auto gpu = sample_gpu_engines();

  for (auto& group : groups) {
    // Stays empty when no member has a share, as after a first call; the graphics sum is instead 0
    // when counters were read but name no member.
    std::optional<double> cpu_sum;
    double gpu_sum = 0;
    for (std::uint32_t id : group_members(group)) {
      if (auto share = shares.find(id); share != shares.end()) cpu_sum = cpu_sum.value_or(0) + share->second;
      if (gpu) {
        if (auto value = gpu->per_process.find(id); value != gpu->per_process.end()) gpu_sum += value->second;
      }
    }
    group.cpu_percent = cpu_sum ? std::optional(core::round_one_decimal(*cpu_sum)) : std::nullopt;
    group.gpu_percent = gpu ? std::optional(core::round_one_decimal(gpu_sum)) : std::nullopt;
  }
  if (!gpu) return std::nullopt;
  return gpu->overall;
}

}  // namespace ondra::monitor
