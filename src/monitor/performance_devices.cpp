/*
 * Builds the device snapshot from raw platform records, replacing missing values with a fallback
 * text or an unavailable value that carries a reason. Network throughput is the difference between
 * the byte counters of two successive calls, so DeviceCollector keeps the last samples, and an
 * interface seen for the first time has no rate yet. The disk inventory is cached and queried
 * again once it is too old. Samples and inventory have separate locks, and neither is held while
 * the hardware is queried.
 */
#include "monitor/performance_devices.hpp"

#include <algorithm>
#include <cmath>

#include "core/text.hpp"

namespace ondra::monitor {

namespace {

constexpr std::string_view kNoInterfaceTable = "A pilha de rede do Windows não expôs as interfaces do sistema";
constexpr std::string_view kNoLinkSpeed = "Velocidade de link não reportada pela interface";
constexpr std::string_view kWaitingForWindow = "Aguardando a primeira janela de medição";
constexpr std::string_view kInvalidRate = "Medição inválida reportada pela interface";
constexpr std::string_view kUnspecified = "Não especificado";
constexpr auto kDiskInventoryLifetime = std::chrono::seconds(60);

NetworkAdapter adapter_from_row(const platform::NetworkInterfaceRow& row) {
  NetworkAdapter adapter;
  const std::string alias(core::trim(row.alias));
  adapter.description = std::string(core::trim(row.description));
  adapter.name = alias.empty() ? adapter.description : alias;
  adapter.status = row.operational_up ? "Ativo" : "Inativo";
  adapter.hardware_interface = row.hardware;
  // The faster direction stands for the link: 100,000,000 up and 1,000,000,000 down shows the
  // latter. The speed is unreported only when both directions are 0.
  const std::uint64_t speed = std::max(row.transmit_link_bps, row.receive_link_bps);
  adapter.link_speed_bps = speed == 0 ? core::MeasuredValue<std::uint64_t>::unavailable(std::string(kNoLinkSpeed))
                                      : core::MeasuredValue<std::uint64_t>::of(speed);
  // Both rates start as waiting; apply_rates overwrites them when an earlier sample of the same
  // interface exists.
  adapter.received_bps = core::MeasuredValue<double>::unavailable(std::string(kWaitingForWindow));
  adapter.sent_bps = adapter.received_bps;
  adapter.interface_index = row.index;
  return adapter;
}

// The result is octets per second, with no conversion to bits: 3,000 octets over 2 seconds gives
// 1500.0. The caller must pass seconds above 0.
core::MeasuredValue<double> rate(std::uint64_t now, std::uint64_t before, double seconds) {
  // A counter lower than before, as after a reset, counts as no traffic. Subtracting anyway would
  // wrap the unsigned value into a huge rate.
  const double bytes = now >= before ? static_cast<double>(now - before) : 0.0;
  const double per_second = core::round_one_decimal(bytes / seconds);
  if (!std::isfinite(per_second)) return core::MeasuredValue<double>::unavailable(std::string(kInvalidRate));
  return core::MeasuredValue<double>::of(per_second);
}

// A rate that is unavailable counts as 0, so adapters still waiting for a measurement can be
// ordered too.
double traffic(const NetworkAdapter& adapter) {
  return adapter.received_bps.value.value_or(0.0) + adapter.sent_bps.value.value_or(0.0);
}

std::string trimmed_or(const std::optional<std::string>& text, std::string_view fallback) {
  if (!text) return std::string(fallback);
  std::string trimmed(core::trim(*text));
  return trimmed.empty() ? std::string(fallback) : trimmed;
}

// Trimming comes first, so " Unknown " is also replaced. The comparison is case-sensitive.
std::string kind_or_unspecified(const std::optional<std::string>& text) {
  std::string kind = trimmed_or(text, kUnspecified);
  return kind == "Unknown" || kind == "Unspecified" ? std::string(kUnspecified) : kind;
}

// Only these three exact words are translated; other text, blank text and a missing value all read
// as health not reported.
core::MeasuredValue<std::string> translated_health(const std::optional<std::string>& health) {
  const std::string text = health ? std::string(core::trim(*health)) : std::string();
  if (text == "Healthy") return core::MeasuredValue<std::string>::of("Saudável");
  if (text == "Warning") return core::MeasuredValue<std::string>::of("Atenção");
  if (text == "Unhealthy") return core::MeasuredValue<std::string>::of("Falha reportada");
  return core::MeasuredValue<std::string>::unavailable("Saúde não reportada pelo Windows");
}

}  // namespace

DeviceSnapshot unavailable_device_snapshot(std::string_view reason) {
  DeviceSnapshot snapshot;
  snapshot.adapters = core::MeasuredValue<std::vector<NetworkAdapter>>::unavailable(std::string(reason));
  snapshot.disks = core::MeasuredValue<std::vector<PhysicalDisk>>::unavailable(std::string(reason));
  return snapshot;
}

bool network_adapter_order(const NetworkAdapter& a, const NetworkAdapter& b) {
  // The status text is compared with the literal that adapter_from_row writes, so the two must
  // change together.
  const bool a_active = a.status == "Ativo", b_active = b.status == "Ativo";
  if (a_active != b_active) return a_active;
  if (a.hardware_interface != b.hardware_interface) return a.hardware_interface;
  // The sums are never NaN, because rate turns a non-finite result into an unavailable value. A
  // NaN here would break the consistent ordering that the sort requires.
  const double a_traffic = traffic(a), b_traffic = traffic(b);
  if (a_traffic != b_traffic) return a_traffic > b_traffic;
  return a.name < b.name;  // std::string compares its bytes as unsigned characters
}

PhysicalDisk physical_disk_from_record(const platform::PhysicalDiskRecord& record) {
  PhysicalDisk disk;
  disk.index = record.index.value_or(0);
  disk.model = trimmed_or(record.model, "Modelo não reportado");
  disk.media_type = kind_or_unspecified(record.media_type);
  disk.bus_type = kind_or_unspecified(record.bus_type);
  // A size of 0 is treated as not reported, so an available size is at least 1.
  disk.size_bytes = record.size_bytes && *record.size_bytes > 0
                        ? core::MeasuredValue<std::uint64_t>::of(*record.size_bytes)
                        : core::MeasuredValue<std::uint64_t>::unavailable("Capacidade não reportada pelo disco");
  disk.health = translated_health(record.health);
  const auto celsius = record.temperature_celsius;
  // The limits apply before rounding and include both ends: 0 and 150 are accepted, while a
  // negative or non-finite reading becomes unavailable.
  disk.temperature_celsius =
      celsius && std::isfinite(*celsius) && *celsius >= 0 && *celsius <= 150
          ? core::MeasuredValue<double>::of(core::round_one_decimal(*celsius))
          : core::MeasuredValue<double>::unavailable("Sensor de temperatura não exposto pelo disco");
  return disk;
}

// The collector keeps a reference to hardware, which must outlive it. The clock is a parameter so
// that elapsed time can be controlled from outside.
DeviceCollector::DeviceCollector(platform::HardwareReadings& hardware, std::function<core::Instant()> clock)
    : hardware_(hardware), clock_(std::move(clock)) {}

core::MeasuredValue<std::vector<NetworkAdapter>> DeviceCollector::collect_network_adapters() {
  auto rows = hardware_.network_interfaces();
  // Returning here leaves the stored samples untouched, so the next successful call measures over
  // the longer interval since the last good one.
  if (!rows) return core::MeasuredValue<std::vector<NetworkAdapter>>::unavailable(std::string(kNoInterfaceTable));
  // The clock is read after the counters, once for all rows, so the adapters of one call share the
  // same instant.
  const core::Instant now = clock_();
  std::vector<NetworkAdapter> adapters;
  std::map<std::uint32_t, AdapterSample> samples;
  for (const auto& row : *rows) {
    if (row.type == platform::kInterfaceTypeLoopback || row.type == platform::kInterfaceTypeTunnel) continue;
    if (core::trim(row.alias).empty() && core::trim(row.description).empty()) continue;
    // The sample is stored for each adapter kept here, before the list is cut. One outside the
    // shown six thus has a history and can move up when it becomes busy.
    samples[row.index] = AdapterSample{row.received_octets, row.sent_octets, now};
    adapters.push_back(adapter_from_row(row));
  }
  // Rates must be set before sorting, because the order depends on traffic, and the cut must
  // follow the sort or it would drop adapters by their place in the table.
  apply_rates(adapters, std::move(samples));
  std::stable_sort(adapters.begin(), adapters.end(), network_adapter_order);
  if (adapters.size() > kMaxNetworkAdapters) adapters.resize(kMaxNetworkAdapters);
  return core::MeasuredValue<std::vector<NetworkAdapter>>::of(std::move(adapters));
}

// Rates against the previous call's samples, which this call's then replace whole: an
// interface missing from this call loses its sample and waits again when it returns.
void DeviceCollector::apply_rates(std::vector<NetworkAdapter>& adapters,
                                  std::map<std::uint32_t, AdapterSample> samples) {
  // One lock covers both the comparison and the replacement, so two simultaneous calls cannot mix
  // their samples.
  std::lock_guard lock(samples_mutex_);
  for (auto& adapter : adapters) {
    auto previous = adapter_samples_.find(adapter.interface_index);
    if (previous == adapter_samples_.end()) continue;
    // The lookup cannot throw: collect_network_adapters adds a sample under the same index for
    // each adapter it lists.
    const AdapterSample& current = samples.at(adapter.interface_index);
    const double seconds = std::chrono::duration<double>(current.taken_at - previous->second.taken_at).count();
    // Calls that overlap may reach the lock in a different order than they read the clock, giving
    // zero or negative time. The rates then stay as waiting instead of being divided by it.
    if (!(seconds > 0)) continue;
    adapter.received_bps = rate(current.received_octets, previous->second.received_octets, seconds);
    adapter.sent_bps = rate(current.sent_octets, previous->second.sent_octets, seconds);
  }
  adapter_samples_ = std::move(samples);
}

core::MeasuredValue<std::vector<PhysicalDisk>> DeviceCollector::collect_physical_disks() {
  // The time is taken before the query, so the age of the inventory includes however long the
  // query took.
  const core::Instant now = clock_();
  {
    std::lock_guard lock(disks_mutex_);
    // An entry newer than now was stored by a call that read the clock later, so it is fresh
    // enough to use. Otherwise an age of 59 seconds is reused and one of exactly 60 is not.
    if (physical_disk_cache_ &&
        (physical_disk_cache_->collected_at > now || now - physical_disk_cache_->collected_at < kDiskInventoryLifetime))
      return physical_disk_cache_->disks;
  }
  // The lock is not held while the inventory runs; two stale callers both run it.
  auto records = hardware_.physical_disks();
  core::MeasuredValue<std::vector<PhysicalDisk>> disks;
  if (!records) {
    disks = core::MeasuredValue<std::vector<PhysicalDisk>>::unavailable(records.error());
  } else {
    std::vector<PhysicalDisk> list;
    for (const auto& record : *records) list.push_back(physical_disk_from_record(record));
    disks = core::MeasuredValue<std::vector<PhysicalDisk>>::of(std::move(list));
  }
  std::lock_guard lock(disks_mutex_);
  // A failed inventory is stored as well, so its error is returned until the entry expires,
  // without another query. The cache gets a copy because disks is still returned below.
  physical_disk_cache_ = DiskInventory{now, disks};
  return disks;
}

// A failure in adapters or disks stays inside its own part, so the other part and the volumes are
// still delivered.
DeviceSnapshot DeviceCollector::collect(std::vector<platform::SystemDrive> volumes) {
  DeviceSnapshot snapshot;
  snapshot.adapters = collect_network_adapters();
  snapshot.disks = collect_physical_disks();
  snapshot.volumes = std::move(volumes);
  return snapshot;
}

DeviceCollector& this_machine_devices() {
  // Built on the first call and shared by later ones. A new collector for each call would have no
  // earlier samples and would never report a rate.
  static DeviceCollector collector(platform::this_machine_hardware());
  return collector;
}

}  // namespace ondra::monitor
