/*
 * Reads temperatures, the graphics adapter's name, network interfaces and disks from the kernel's
 * sysfs and proc text files. The free helpers turn one file or folder into a value, mostly an
 * optional one, so a missing attribute leaves a field at its default instead of failing the whole
 * reading. SysfsHardware's methods start from the folders in roots_ and assemble those values into
 * records. PCI names and the lasting facts of each interface are cached between calls, each cache
 * under its own mutex, and the files behind them are read with the mutex released.
 */
#include "platform/linux/sysfs_hardware.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <set>

#include "core/text.hpp"
#include "platform/hardware_tools.hpp"
#include "platform/linux/proc_files.hpp"

namespace ondra::platform::linux_sysfs {

namespace fs = std::filesystem;

namespace {

// Sysfs values end with a newline; trimming it is what lets callers compare with plain words such
// as "up" or "1".
std::optional<std::string> read_value(const fs::path& path) {
  auto text = linux_proc::read_small_file(path.string());
  if (!text) return std::nullopt;
  return std::string(core::trim(*text));
}

// Absent both when the file cannot be read and when its text is no valid T, so a caller's value_or
// covers the two cases.
template <class T>
std::optional<T> read_number(const fs::path& path) {
  auto text = read_value(path);
  if (!text) return std::nullopt;
  return linux_proc::parse_number<T>(*text);
}

// Entries of a folder whose names start with `prefix`, in natural order (card2 before card10).
std::vector<fs::path> numbered_entries(const fs::path& folder, std::string_view prefix) {
  std::vector<std::pair<unsigned long, fs::path>> found;
  std::error_code error;
  // A folder that cannot be opened gives an empty list, and an error part-way keeps the entries
  // found so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // The whole remainder goes to parse_number, and a name it refuses is left out: class/drm also
    // holds connectors such as "card0-HDMI-A-1" beside the cards.
    auto number = linux_proc::parse_number<unsigned long>(std::string_view(name).substr(prefix.size()));
    if (number) found.emplace_back(*number, it->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> paths;
  for (auto& entry : found) paths.push_back(std::move(entry.second));
  return paths;
}

// Brings a sysfs id to the form that pci.ids is keyed by: "0x10DE" becomes "10de".
std::string without_hex_prefix(std::string_view id) {
  if (id.starts_with("0x")) id.remove_prefix(2);
  return core::to_lower_ascii(id);
}

// Picks the card with the most video memory. A card whose driver has no mem_info_vram_total counts
// as 0, so it loses to a named one reporting 8589934592 bytes; on a tie the lower card number
// stays. While no name has been found, the next card replaces the current choice whatever its
// memory.
std::optional<std::string> main_graphics_adapter(const SysfsRoots& roots, PciNames& pci_names) {
  std::optional<std::string> best_name;
  std::uint64_t best_memory = 0;
  for (const auto& card : numbered_entries(roots.sys / "class/drm", "card")) {
    const fs::path device = card / "device";
    auto name = pci_names.name_of(device);
    const std::uint64_t memory = read_number<std::uint64_t>(device / "mem_info_vram_total").value_or(0);
    if (!best_name || memory > best_memory) {
      best_name = name;
      best_memory = memory;
    }
  }
  return best_name;
}

// Also records in `zone_types` the type of each zone it lists, which hwmon_temperatures needs to
// recognise duplicates. A disabled or unreadable zone is not recorded, so a hwmon chip of the same
// name is still shown.
std::vector<TemperatureReading> thermal_zones(const fs::path& sys, std::set<std::string>& zone_types) {
  std::vector<TemperatureReading> zones;
  for (const auto& zone : numbered_entries(sys / "class/thermal", "thermal_zone")) {
    // A zone with no mode file compares unequal and is kept.
    if (read_value(zone / "mode") == "disabled") continue;
    auto millidegrees = read_number<long long>(zone / "temp");
    if (!millidegrees) continue;
    const std::string type = read_value(zone / "type").value_or("");
    zone_types.insert(type);
    // The kernel reports thousandths of a degree: 45500 becomes 45.5.
    zones.push_back({type, "", static_cast<double>(*millidegrees) / 1000.0});
  }
  return zones;
}

// Decides two things in hwmon_temperatures: the "GPU" part of the label and which list the reading
// joins.
bool is_graphics_chip(std::string_view chip) {
  static const std::set<std::string_view> graphics_chips = {"amdgpu", "radeon", "nouveau", "i915", "xe"};
  return graphics_chips.contains(chip);
}

// "CPU Package id 0", "GPU edge", "nvme Composite": the chip's part first, so that the page
// finds the processor and graphics sensors by their labels.
std::string hwmon_label(std::string_view chip, std::string_view sensor) {
  static const std::set<std::string_view> processor_chips = {"coretemp", "k10temp", "zenpower", "cpu_thermal"};
  const std::string part = processor_chips.contains(chip) ? "CPU" : is_graphics_chip(chip) ? "GPU" : std::string(chip);
  return part + " " + std::string(sensor);
}

// The hwmon chips' temperatures, except those of chips that only mirror a thermal zone. A
// graphics chip's sensors are a hardware monitor's readings, as a monitoring tool on Windows
// publishes the graphics card's: that is where the page looks for the GPU's temperature.
// Their identifier names the chip, its hwmon entry and the sensor ("/amdgpu/hwmon3/temperature/1").
void hwmon_temperatures(const fs::path& sys, const std::set<std::string>& zone_types, ManagementReadings& readings) {
  for (const auto& chip : numbered_entries(sys / "class/hwmon", "hwmon")) {
    const std::string chip_name = read_value(chip / "name").value_or("hwmon");
    // A chip named like a zone's type is the mirror; its temperature is already among the thermal
    // zones and would appear twice.
    if (zone_types.contains(chip_name)) continue;
    const bool graphics = is_graphics_chip(chip_name);
    for (unsigned index = 1; index <= 64; ++index) {
      const std::string stem = "temp" + std::to_string(index);
      auto millidegrees = read_number<long long>(chip / (stem + "_input"));
      // Sensor numbers may have gaps, so a missing input skips to the next number rather than
      // ending the search.
      if (!millidegrees) continue;
      const std::string sensor = read_value(chip / (stem + "_label")).value_or(stem);
      // The stem stands in for a label file that is missing (above) or blank (here), giving for
      // example "GPU temp1".
      TemperatureReading reading{hwmon_label(chip_name, sensor.empty() ? stem : sensor), "",
                                 static_cast<double>(*millidegrees) / 1000.0};
      if (graphics) {
        reading.identifier = "/" + chip_name + "/" + chip.filename().string() + "/temperature/" + std::to_string(index);
        readings.libre_hardware_monitor.push_back(std::move(reading));
      } else {
        readings.probes.push_back(std::move(reading));
      }
    }
  }
}

// Linux interface types (ARPHRD_*) as the interface table's types.
std::uint32_t interface_type(unsigned arp_type) {
  switch (arp_type) {
    case 772:
      return kInterfaceTypeLoopback;
    case 768:
    case 769:
    case 776:
    case 778:
    case 823:
    case 65534:
      return kInterfaceTypeTunnel;
    default:
      // Unlisted types land here, and so does the 1 that interface_kind passes when the type file
      // cannot be read.
      return kInterfaceTypeEthernet;
  }
}

struct Counters {
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
};

// Maps each interface name to its byte totals. The table's two heading lines have no colon and are
// passed over; an unreadable table gives an empty map, which leaves the rows' totals at their
// defaults.
std::map<std::string, Counters> read_net_dev(const fs::path& proc) {
  std::map<std::string, Counters> counters;
  const auto text = linux_proc::read_small_file((proc / "net/dev").string());
  if (!text) return counters;
  for (std::size_t start = 0; start < text->size();) {
    // On a last line without a newline, find gives npos; capping it at the size ends the loop
    // after that line.
    const std::size_t end = std::min(text->find('\n', start), text->size());
    const std::string_view line = std::string_view(*text).substr(start, end - start);
    start = end + 1;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name(core::trim(line.substr(0, colon)));
    // Splitting after the colon keeps the name out of the columns: eight receive columns come
    // first, so field 0 is bytes received and field 8 bytes sent.
    const auto fields = linux_proc::split_fields(line.substr(colon + 1));
    if (fields.size() < 9) continue;
    auto received = linux_proc::parse_number<std::uint64_t>(fields[0]);
    auto sent = linux_proc::parse_number<std::uint64_t>(fields[8]);
    if (received && sent) counters[name] = {*received, *sent};
  }
  return counters;
}

// Reads the link's own text without following it: a driver link ending in "drivers/e1000e" gives
// "e1000e". Anything that is not a link gives an empty string.
std::string link_basename(const fs::path& link) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  return error ? std::string() : target.filename().string();
}

// Without a PCI name, as for a USB adapter, the driver's name serves; an interface with no device
// behind it gets an empty description.
std::string interface_description(const fs::path& interface, PciNames& pci_names) {
  if (auto name = pci_names.name_of(interface / "device")) return *name;
  return link_basename(interface / "device/driver");
}

// Finds the bus from the device's full path, which names each controller on the way. The order of
// the markers matters: a USB stick's path holds both "/usb1" and "/host6", and a SATA disk's both
// "/ata1" and "/host0", so "/host" must come last or both would be called SCSI.
std::optional<std::string> bus_of(const fs::path& block_device) {
  std::error_code error;
  const std::string path = fs::canonical(block_device / "device", error).string();
  if (error) return std::nullopt;
  for (auto [marker, bus] : {std::pair{"/nvme", "NVMe"},
                             {"/usb", "USB"},
                             {"/ata", "SATA"},
                             {"/mmc", "SD"},
                             {"/virtio", "Virtio"},
                             {"/host", "SCSI"}})
    if (path.find(marker) != std::string::npos) return std::string(bus);
  return std::nullopt;
}

// The hwmon entries may sit in a hwmon folder below the device or directly in it, so both are
// tried; the first readable temp1_input wins.
std::optional<double> disk_temperature(const fs::path& block_device) {
  for (const fs::path& parent : {block_device / "device/hwmon", block_device / "device"})
    for (const auto& chip : numbered_entries(parent, "hwmon"))
      if (auto millidegrees = read_number<long long>(chip / "temp1_input"))
        return static_cast<double>(*millidegrees) / 1000.0;
  return std::nullopt;
}

// The whole disk's folder for a disk or one of its partitions ("sdb1" gives the folder of sdb).
fs::path disk_folder(const fs::path& sys, std::string_view name) {
  // Entries in class/block are links, so the parent is only meaningful after resolving: "sdb1"
  // leads to ".../block/sdb/sdb1", whose parent is sdb's folder. The `partition` file is what
  // tells a partition from a whole disk.
  const fs::path entry = sys / "class/block" / std::string(name);
  std::error_code error;
  if (!fs::exists(entry / "partition", error)) return entry;
  const fs::path resolved = fs::canonical(entry, error);
  return error ? entry / ".." : resolved.parent_path();
}

// SCSI's peripheral type of a CD, DVD or Blu-ray drive.
constexpr std::string_view kScsiTypeRom = "5";

bool optical_disk(const fs::path& disk) {
  return disk.filename().string().starts_with("sr") || read_value(disk / "device/type") == kScsiTypeRom;
}

// The kernel's removable flag (USB sticks, card readers), or an SD card on an MMC bus, whose
// card the kernel does not flag.
bool removable_disk(const fs::path& disk) {
  return read_value(disk / "removable") == "1" || read_value(disk / "device/type") == "SD";
}

}  // namespace

// A partition is judged by its whole disk, because the attributes tested live in the disk's
// folder.
bool is_optical_block_device(const fs::path& sys, std::string_view name) {
  return optical_disk(disk_folder(sys, name));
}

// For a name that does not exist there is nothing to read, and the answer is false.
bool is_removable_block_device(const fs::path& sys, std::string_view name) {
  return removable_disk(disk_folder(sys, name));
}

// Scans the pci.ids text, where a vendor starts at the first column, its devices follow after one
// tab and their subsystems after two. Both ids must be four lower-case hex digits without "0x", as
// PciNames::name_of prepares them. The result joins both names; a missing file or an unlisted id
// gives nothing.
std::optional<std::string> pci_device_name(const fs::path& pci_ids, std::string_view vendor, std::string_view device) {
  std::ifstream file(pci_ids);
  std::string line;
  std::optional<std::string> vendor_name;
  while (std::getline(file, line)) {
    // Blank lines and comments are skipped before the tab test below, so they do not end a
    // vendor's block.
    if (line.empty() || line[0] == '#') continue;
    if (!vendor_name) {
      if (line.size() > 6 && line.compare(0, 4, vendor) == 0 && line[4] == ' ')
        vendor_name = std::string(core::trim(std::string_view(line).substr(4)));
      continue;
    }
    if (line[0] != '\t') break;  // the next vendor: the device is not listed
    // The test for a second tab passes over subsystem lines, whose ids could otherwise be taken
    // for a device's.
    if (line.size() > 7 && line[1] != '\t' && line.compare(1, 4, device) == 0 && line[5] == ' ')
      return *vendor_name + " " + std::string(core::trim(std::string_view(line).substr(5)));
  }
  return std::nullopt;
}

// The cache key joins both ids, as in "10de:2484", so identical devices share one entry.
std::optional<std::string> PciNames::name_of(const fs::path& device) {
  auto vendor = read_value(device / "vendor");
  auto model = read_value(device / "device");
  if (!vendor || !model) return std::nullopt;
  const std::string vendor_id = without_hex_prefix(*vendor), device_id = without_hex_prefix(*model);
  const std::string key = vendor_id + ":" + device_id;
  {
    std::lock_guard lock(mutex_);
    if (auto known = names_.find(key); known != names_.end()) return known->second;
  }
  // Looked up without the lock; two first callers both read the file and agree.
  auto name = pci_device_name(pci_ids_, vendor_id, device_id);
  std::lock_guard lock(mutex_);
  // A failed lookup is stored too, so an unlisted device does not cause the file to be scanned
  // again on each call.
  names_.insert_or_assign(key, name);
  return name;
}

core::Result<ManagementReadings> SysfsHardware::management_readings() {
  ManagementReadings readings;
  readings.gpu_name = main_graphics_adapter(roots_, pci_names_);
  std::set<std::string> zone_types;
  readings.thermal_zones = thermal_zones(roots_.sys, zone_types);
  // Must come after thermal_zones, which fills `zone_types`; with an empty set the mirrored chips
  // would be listed again.
  hwmon_temperatures(roots_.sys, zone_types, readings);
  return readings;
}

std::optional<std::string> SysfsHardware::nvidia_smi_temperatures() {
  return platform::nvidia_smi_temperatures(absent_tools_);
}

// Type, description and hardware flag are read once per interface and then served from the cache.
SysfsHardware::InterfaceKind SysfsHardware::interface_kind(const fs::path& interface, std::uint32_t index) {
  const std::string name = interface.filename().string();
  {
    std::lock_guard lock(interfaces_mutex_);
    // The index must match as well as the name: an interface removed and created again under its
    // old name gets a new ifindex, and its old facts must not be reused.
    if (auto known = interfaces_.find(name); known != interfaces_.end() && known->second.index == index)
      return known->second;
  }
  InterfaceKind kind;
  kind.index = index;
  kind.type = interface_type(read_number<unsigned>(interface / "type").value_or(1));
  kind.description = interface_description(interface, pci_names_);
  std::error_code error;
  // Only an interface backed by a device has this link; loopback and bridges do not.
  kind.hardware = fs::exists(interface / "device", error);
  std::lock_guard lock(interfaces_mutex_);
  interfaces_.insert_or_assign(name, kind);
  return kind;
}

// Fails only when the folder cannot be opened; an attribute missing from one interface just leaves
// that row with a fallback.
core::Result<std::vector<NetworkInterfaceRow>> SysfsHardware::network_interfaces() {
  const fs::path net = roots_.sys / "class/net";
  std::error_code error;
  fs::directory_iterator it(net, error);
  if (error) return core::fail("sem /sys/class/net");
  const auto counters = read_net_dev(roots_.proc);
  std::vector<NetworkInterfaceRow> rows;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const fs::path interface = it->path();
    const std::string name = interface.filename().string();
    NetworkInterfaceRow row;
    row.index = read_number<std::uint32_t>(interface / "ifindex").value_or(0);
    InterfaceKind kind = interface_kind(interface, row.index);
    row.type = kind.type;
    row.alias = read_value(interface / "ifalias").value_or("");
    if (row.alias.empty()) row.alias = name;
    row.description = std::move(kind.description);
    // Only the exact word "up" counts; "unknown", which loopback reports, does not.
    row.operational_up = read_value(interface / "operstate") == "up";
    row.hardware = kind.hardware;
    // Mbit/s; -1 or an error where the driver does not report it.
    const auto megabits = read_number<long long>(interface / "speed");
    // One figure serves both directions: 1000 gives 1,000,000,000 bits per second. The sign is
    // checked before the cast because -1 would turn into a huge unsigned number.
    row.transmit_link_bps = row.receive_link_bps =
        megabits && *megabits > 0 ? static_cast<std::uint64_t>(*megabits) * 1'000'000 : 0;
    if (auto found = counters.find(name); found != counters.end()) {
      row.received_octets = found->second.received;
      row.sent_octets = found->second.sent;
    }
    rows.push_back(std::move(row));
  }
  // Directory order is unspecified; sorting by ifindex keeps the rows steady between calls.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  // Interfaces come and go (a container's virtual pairs): only the listed ones are kept.
  if (!error) {
    // Skipped after a broken-off listing, whose missing rows would make present interfaces look
    // gone.
    std::lock_guard lock(interfaces_mutex_);
    std::erase_if(interfaces_, [&](const auto& known) {
      return std::none_of(rows.begin(), rows.end(), [&](const auto& row) { return row.index == known.second.index; });
    });
  }
  return rows;
}

core::Result<std::vector<PhysicalDiskRecord>> SysfsHardware::physical_disks() {
  std::vector<fs::path> devices;
  std::error_code error;
  // An optical drive holds discs, not a disk of the machine's own, as Windows' storage
  // inventory leaves it out.
  for (fs::directory_iterator it(roots_.sys / "block", error), end; !error && it != end; it.increment(error))
    if (fs::exists(it->path() / "device", error) && !optical_disk(it->path())) devices.push_back(it->path());
  // The order decides each disk's index below. It is plain text order, so "nvme10n1" comes before
  // "nvme2n1".
  std::sort(devices.begin(), devices.end());
  std::vector<PhysicalDiskRecord> disks;
  for (const auto& device : devices) {
    // A disk with unreadable attributes is still listed, with those fields left as the record
    // starts them.
    PhysicalDiskRecord disk;
    disk.index = static_cast<std::uint32_t>(disks.size());
    disk.model = read_value(device / "device/model");
    // MMC and SD cards have no model file and give their name here instead.
    if (!disk.model || disk.model->empty()) disk.model = read_value(device / "device/name");
    // Sysfs counts in units of 512 bytes whatever the disk's own sector size: 1953525168 gives
    // 1,000,204,886,016 bytes.
    if (auto sectors = read_number<std::uint64_t>(device / "size")) disk.size_bytes = *sectors * 512;
    // A stick or a card is flash but no SSD, and a USB bridge often reports it rotational.
    if (removable_disk(device))
      disk.media_type = kRemovableMediaType;
    else if (auto rotational = read_value(device / "queue/rotational"))
      disk.media_type = *rotational == "1" ? "HDD" : *rotational == "0" ? "SSD" : "Unspecified";
    disk.bus_type = bus_of(device);
    disk.temperature_celsius = disk_temperature(device);
    disks.push_back(std::move(disk));
  }
  return disks;
}

}  // namespace ondra::platform::linux_sysfs

namespace ondra::platform {

// Found by the runner in PATH's absolute folders, where the driver's package puts it.
std::string nvidia_smi_program() { return "nvidia-smi"; }

// Built on the first call, which C++ makes thread-safe, and then shared, so all callers use the
// same caches.
HardwareReadings& this_machine_hardware() {
  static linux_sysfs::SysfsHardware hardware;
  return hardware;
}

}  // namespace ondra::platform
