#pragma once
// The hardware as the performance details and the device snapshot read it: the main graphics
// adapter and the temperature sources that Windows' management classes publish, NVIDIA's
// tool, the network interface table with its byte counters, and the physical disks. The
// shapes follow Windows (interface types of the IP Helper table, the storage module's disk
// fields in English); each machine gives its own implementation, and tests give a fake.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace ondra::platform {

// One temperature with the name its source gives it; `celsius` is not range-checked yet.
struct TemperatureReading {
  std::string name;
  std::string identifier;  // empty where the source has none
  double celsius = 0;
};

// What the management classes answer: the main adapter's name and the temperature sources,
// each in its source's order. The failure of the whole query is a Portuguese text.
struct ManagementReadings {
  std::optional<std::string> gpu_name;
  std::vector<TemperatureReading> libre_hardware_monitor;
  std::vector<TemperatureReading> open_hardware_monitor;
  std::vector<TemperatureReading> thermal_zones;  // active ones only; `name` as the system names the zone
  std::vector<TemperatureReading> probes;         // those not reporting an error; `name` may be empty
};

inline constexpr std::uint32_t kInterfaceTypeLoopback = 24;
inline constexpr std::uint32_t kInterfaceTypeTunnel = 131;
inline constexpr std::uint32_t kInterfaceTypeEthernet = 6;

// One row of the network interface table.
struct NetworkInterfaceRow {
  std::uint32_t index = 0;
  std::uint32_t type = kInterfaceTypeEthernet;
  std::string alias;        // the connection's name
  std::string description;  // the adapter's model
  bool operational_up = false;
  bool hardware = false;
  std::uint64_t transmit_link_bps = 0;  // 0 when not reported
  std::uint64_t receive_link_bps = 0;
  std::uint64_t received_octets = 0;
  std::uint64_t sent_octets = 0;
};

// One physical disk as the storage inventory gives it, before any fallback is applied.
struct PhysicalDiskRecord {
  std::optional<std::uint32_t> index;
  std::optional<std::string> model;
  std::optional<std::string> media_type;  // "SSD", "HDD", "Unspecified"...
  std::optional<std::string> bus_type;    // "NVMe", "SATA", "USB", "Unknown"...
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> health;  // "Healthy", "Warning", "Unhealthy"
  std::optional<double> temperature_celsius;
};

class HardwareReadings {
 public:
  virtual ~HardwareReadings() = default;

  virtual core::Result<ManagementReadings> management_readings() = 0;
  // nvidia-smi's standard output for its GPU temperature query; empty when the tool is
  // missing, fails, runs past its deadline or answers something other than UTF-8.
  virtual std::optional<std::string> nvidia_smi_temperatures() = 0;
  // The failure is a Portuguese text.
  virtual core::Result<std::vector<NetworkInterfaceRow>> network_interfaces() = 0;
  virtual core::Result<std::vector<PhysicalDiskRecord>> physical_disks() = 0;
};

// This machine's hardware.
HardwareReadings& this_machine_hardware();

}  // namespace ondra::platform
