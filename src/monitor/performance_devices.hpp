#pragma once
// The device snapshot: the network adapters with their throughput since the previous call,
// the physical disks (kept for 60 seconds) and the volumes of the drive list. Every part is a
// MeasuredValue, so the snapshot never fails as a whole.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/numbers.hpp"
#include "core/record.hpp"
#include "core/time.hpp"
#include "platform/hardware_readings.hpp"
#include "platform/system_drives.hpp"

namespace ondra::monitor {

struct NetworkAdapter {
  std::string name;
  std::string description;
  std::string status;  // "Ativo" or "Inativo"
  bool hardware_interface = false;
  core::MeasuredValue<std::uint64_t> link_speed_bps;
  core::MeasuredValue<double> received_bps;
  core::MeasuredValue<double> sent_bps;
  std::uint32_t interface_index = 0;  // keys the adapter's sample; not written
};
constexpr auto record_table(const NetworkAdapter*) {
  using R = NetworkAdapter;
  return core::record<R>("NetworkAdapter", core::field("name", &R::name), core::field("description", &R::description),
                         core::field("status", &R::status), core::field("hardwareInterface", &R::hardware_interface),
                         core::field("linkSpeedBps", &R::link_speed_bps), core::field("receivedBps", &R::received_bps),
                         core::field("sentBps", &R::sent_bps));
}

struct PhysicalDisk {
  std::uint32_t index = 0;
  std::string model;
  std::string media_type;
  std::string bus_type;
  core::MeasuredValue<std::uint64_t> size_bytes;
  core::MeasuredValue<std::string> health;
  core::MeasuredValue<double> temperature_celsius;
};
constexpr auto record_table(const PhysicalDisk*) {
  using R = PhysicalDisk;
  return core::record<R>("PhysicalDisk", core::field("index", &R::index), core::field("model", &R::model),
                         core::field("mediaType", &R::media_type), core::field("busType", &R::bus_type),
                         core::field("sizeBytes", &R::size_bytes), core::field("health", &R::health),
                         core::field("temperatureCelsius", &R::temperature_celsius));
}

struct DeviceSnapshot {
  core::MeasuredValue<std::vector<NetworkAdapter>> adapters;
  core::MeasuredValue<std::vector<PhysicalDisk>> disks;
  std::vector<platform::SystemDrive> volumes;
};
constexpr auto record_table(const DeviceSnapshot*) {
  using R = DeviceSnapshot;
  return core::record<R>("DeviceSnapshot", core::field("adapters", &R::adapters), core::field("disks", &R::disks),
                         core::field("volumes", &R::volumes));
}
using core::to_json;

// The snapshot when its collection did not complete.
DeviceSnapshot unavailable_device_snapshot(std::string_view reason);

inline constexpr std::size_t kMaxNetworkAdapters = 6;

// Active first, then hardware, then the busiest, then by name (UTF-8 bytes).
bool network_adapter_order(const NetworkAdapter& a, const NetworkAdapter& b);

// One disk of the inventory with every fallback applied.
PhysicalDisk physical_disk_from_record(const platform::PhysicalDiskRecord& record);

// The state that lives between calls: each interface's last byte counters and the disk
// inventory of the last 60 seconds, each behind its own lock. One per process.
class DeviceCollector {
 public:
  DeviceCollector(platform::HardwareReadings& hardware, std::function<core::Instant()> clock = core::monotonic_now);

  core::MeasuredValue<std::vector<NetworkAdapter>> collect_network_adapters();
  core::MeasuredValue<std::vector<PhysicalDisk>> collect_physical_disks();
  // Adapters, then disks, then the given volumes.
  DeviceSnapshot collect(std::vector<platform::SystemDrive> volumes);

 private:
  struct AdapterSample {
    std::uint64_t received_octets = 0;
    std::uint64_t sent_octets = 0;
    core::Instant taken_at;
  };
  struct DiskInventory {
    core::Instant collected_at;
    core::MeasuredValue<std::vector<PhysicalDisk>> disks;
  };

  void apply_rates(std::vector<NetworkAdapter>& adapters, std::map<std::uint32_t, AdapterSample> samples);

  platform::HardwareReadings& hardware_;
  std::function<core::Instant()> clock_;
  std::mutex samples_mutex_;
  std::map<std::uint32_t, AdapterSample> adapter_samples_;
  std::mutex disks_mutex_;
  std::optional<DiskInventory> physical_disk_cache_;
};

// The collector of this machine, for the command.
DeviceCollector& this_machine_devices();

}  // namespace ondra::monitor
