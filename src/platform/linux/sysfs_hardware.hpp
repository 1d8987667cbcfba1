#pragma once
// The hardware readings of this machine from /sys and /proc: graphics adapters from the DRM
// cards (named from the PCI ids), temperatures from the thermal zones and hwmon chips,
// network interfaces with the counters of /proc/net/dev, and block devices backed by a
// hardware device. The roots are parameters so that tests read a seeded folder tree.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/absent_tools.hpp"
#include "platform/hardware_readings.hpp"
#include "platform/hardware_tools.hpp"

namespace ondra::platform::linux_sysfs {

struct SysfsRoots {
  std::filesystem::path sys = "/sys";
  std::filesystem::path proc = "/proc";
  std::filesystem::path pci_ids = "/usr/share/misc/pci.ids";
};

// "Vendor Device" from a pci.ids file for two hexadecimal ids ("10de", "2504"); empty when
// the file or the ids are missing.
std::optional<std::string> pci_device_name(const std::filesystem::path& pci_ids, std::string_view vendor,
                                           std::string_view device);

// The names of PCI devices from one pci.ids file, each looked up once: the file is large and
// the network interfaces are named at every device snapshot, while a device's ids never change.
class PciNames {
 public:
  explicit PciNames(std::filesystem::path pci_ids) : pci_ids_(std::move(pci_ids)) {}
  // The device's name from its sysfs folder's vendor and device ids; empty when unknown.
  std::optional<std::string> name_of(const std::filesystem::path& device);

 private:
  std::filesystem::path pci_ids_;
  std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> names_;  // by "vendor:device"
};

// The media type of a disk whose medium is taken out in use (a USB stick, a memory card).
inline constexpr const char* kRemovableMediaType = "Removível";

// A block device or partition by its kernel name ("sr0", "sdb1", "mmcblk0p1") under a /sys
// root: a disc drive (CD, DVD, Blu-ray), or a medium taken out in use (the kernel's removable
// flag, or an SD card).
bool is_optical_block_device(const std::filesystem::path& sys, std::string_view name);
bool is_removable_block_device(const std::filesystem::path& sys, std::string_view name);

class SysfsHardware final : public HardwareReadings {
 public:
  explicit SysfsHardware(SysfsRoots roots = {}) : roots_(std::move(roots)), pci_names_(roots_.pci_ids) {}

  core::Result<ManagementReadings> management_readings() override;
  std::optional<std::string> nvidia_smi_temperatures() override;
  core::Result<std::vector<NetworkInterfaceRow>> network_interfaces() override;
  core::Result<std::vector<PhysicalDiskRecord>> physical_disks() override;

 private:
  // What an interface keeps for as long as it exists (one interface index under its name):
  // its type, its device's description and whether it has a device.
  struct InterfaceKind {
    std::uint32_t index = 0;
    std::uint32_t type = 0;
    std::string description;
    bool hardware = false;
  };
  InterfaceKind interface_kind(const std::filesystem::path& interface, std::uint32_t index);

  SysfsRoots roots_;
  PciNames pci_names_;
  std::mutex interfaces_mutex_;
  std::map<std::string, InterfaceKind> interfaces_;  // by interface name
  // nvidia-smi, when it could not be started lately.
  core::AbsentTools absent_tools_{kAbsentHardwareToolMemory};
};

}  // namespace ondra::platform::linux_sysfs
