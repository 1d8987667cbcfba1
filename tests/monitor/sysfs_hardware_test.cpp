/*
 * Builds small copies of the sys and proc trees in a temporary directory, points SysfsHardware at
 * them and checks what it reads. Many results are passed on through the monitor functions that
 * prepare them for display, so labels, rounding and the Portuguese texts are checked along with
 * the raw rows. Some tests change files between two calls on one SysfsHardware object, to tell
 * what is read anew from what is remembered. Two tests put a shell script named nvidia-smi on the
 * search path and run it as the real tool would be.
 */
#include "platform/linux/sysfs_hardware.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "monitor/performance.hpp"
#include "monitor/performance_devices.hpp"
#include "test_environment.hpp"

namespace ondra::platform::linux_sysfs {
namespace {

namespace fs = std::filesystem;

// Gives each test its own root directory, laid out as sys, proc and a short pci.ids. Tests add
// their files with write and link, using paths relative to that root, and the directory is removed
// afterwards.
class SeededSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test programs that run at the same time out of each
    // other's trees. A directory left by an earlier run with the same id is cleared before
    // seeding.
    root_ = fs::temp_directory_path() / ("ondra-sysfs-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    roots_ = {root_ / "sys", root_ / "proc", root_ / "pci.ids"};
    write("pci.ids",
          "# comment\n10de  NVIDIA Corporation\n\t2504  GA106 [GeForce RTX 3060 Lite Hash Rate]\n"
          "\t\t1462 397d  subsystem\n1af4  Red Hat, Inc.\n\t1041  Virtio 1.0 network device\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& relative, const std::string& text) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // anything reads it. Writing a path a second time replaces its content, which the tests use to
    // change a value.
    std::ofstream(path) << text;
  }
  // The target is used as given, and callers pass an absolute path: a relative one would be
  // resolved from the link's own directory, not from root_. Creating a link that already exists
  // throws, so a test links a name once.
  void link(const fs::path& relative, const fs::path& target) {
    fs::create_directories((root_ / relative).parent_path());
    fs::create_directory_symlink(target, root_ / relative);
  }

  fs::path root_;
  SysfsRoots roots_;
};

TEST_F(SeededSysfs, GraphicsAdapterAndTemperatures) {
  write("sys/class/drm/card0/device/vendor", "0x1af4\n");
  write("sys/class/drm/card0/device/device", "0x1050\n");
  write("sys/class/drm/card1/device/vendor", "0x10de\n");
  write("sys/class/drm/card1/device/device", "0x2504\n");
  write("sys/class/drm/card1/device/mem_info_vram_total", "12884901888\n");
  write("sys/class/drm/card1-HDMI-A-1/status", "connected\n");
  write("sys/class/thermal/thermal_zone0/type", "acpitz\n");
  write("sys/class/thermal/thermal_zone0/temp", "27800\n");
  write("sys/class/thermal/thermal_zone1/type", "x86_pkg_temp\n");
  write("sys/class/thermal/thermal_zone1/temp", "41000\n");
  write("sys/class/thermal/thermal_zone1/mode", "disabled\n");
  write("sys/class/hwmon/hwmon0/name", "acpitz\n");  // mirrors the zone
  write("sys/class/hwmon/hwmon0/temp1_input", "27800\n");
  write("sys/class/hwmon/hwmon2/name", "coretemp\n");
  write("sys/class/hwmon/hwmon2/temp1_input", "45250\n");
  write("sys/class/hwmon/hwmon2/temp1_label", "Package id 0\n");
  write("sys/class/hwmon/hwmon2/temp2_input", "44000\n");
  write("sys/class/hwmon/hwmon10/name", "nvme\n");
  write("sys/class/hwmon/hwmon10/temp1_input", "-273000\n");

  SysfsHardware hardware(roots_);
  auto management = hardware.management_readings();
  ASSERT_TRUE(management.ok());
  // Both cards have a vendor listed in pci.ids, but 0x1050 of card0 has no device line there,
  // while 0x2504 of card1 has one. The name joins the vendor line and the device line.
  EXPECT_EQ(management->gpu_name, "NVIDIA Corporation GA106 [GeForce RTX 3060 Lite Hash Rate]");

  auto details = monitor::assemble_performance_details(management, {});
  // Six temperatures are seeded and three remain. The disabled zone, the acpitz chip that repeats
  // zone 0 and the reading of -273 degrees are left out.
  ASSERT_EQ(details.thermal_sensors.size(), 3u);
  EXPECT_EQ(details.thermal_sensors[0].label, "Zona térmica acpitz");
  EXPECT_EQ(details.thermal_sensors[0].celsius, 27.8);
  EXPECT_EQ(details.thermal_sensors[1].label, "CPU Package id 0");
  // The files hold thousandths of a degree: 45250 is 45.25, shown with one decimal as 45.3.
  EXPECT_EQ(details.thermal_sensors[1].celsius, 45.3);
  EXPECT_EQ(details.thermal_sensors[2].label, "CPU temp2");
  // The single headline temperature is that of the CPU package, the highest of the three, although
  // the thermal zone comes first in the list.
  EXPECT_EQ(details.temperature_celsius.value, 45.3);
}

// Each graphics driver's chip is the GPU's sensor the page picks, as a hardware monitor's
// graphics reading is on Windows; other chips stay plain readings.
TEST_F(SeededSysfs, GraphicsChipsAreHardwareMonitorSensors) {
  for (std::string_view chip : {"amdgpu", "radeon", "nouveau", "i915", "xe"}) {
    SCOPED_TRACE(chip);
    // Each round starts from an empty sys tree and a new SysfsHardware, so nothing of the previous
    // chip can satisfy the checks.
    fs::remove_all(root_ / "sys");
    write("sys/class/hwmon/hwmon1/name", "nvme\n");
    write("sys/class/hwmon/hwmon1/temp1_input", "36850\n");
    write("sys/class/hwmon/hwmon1/temp1_label", "Composite\n");
    write("sys/class/hwmon/hwmon3/name", std::string(chip) + "\n");
    write("sys/class/hwmon/hwmon3/temp1_input", "52000\n");
    write("sys/class/hwmon/hwmon3/temp1_label", "edge\n");
    write("sys/class/hwmon/hwmon3/temp2_input", "61000\n");

    SysfsHardware hardware(roots_);
    auto details = monitor::assemble_performance_details(hardware.management_readings(), {});
    ASSERT_EQ(details.thermal_sensors.size(), 3u);
    // The graphics chip leads the list although its directory, hwmon3, is numbered after the nvme
    // chip's hwmon1.
    const auto& edge = details.thermal_sensors[0];
    // The id is made of the chip's name, its hwmon directory and the number in the file name, so
    // temp1_input of amdgpu gives lhm-amdgpu-hwmon3-temperature-1.
    EXPECT_EQ(edge.id, std::string("lhm-") + std::string(chip) + "-hwmon3-temperature-1");
    EXPECT_EQ(edge.label, "GPU edge");
    EXPECT_EQ(edge.source, "LibreHardwareMonitor");
    EXPECT_EQ(edge.celsius, 52.0);
    EXPECT_EQ(details.thermal_sensors[1].label, "GPU temp2");
    // A chip that is not a graphics driver's keeps its own name in the label, and its source
    // differs too.
    EXPECT_EQ(details.thermal_sensors[2].label, "nvme Composite");
    EXPECT_EQ(details.thermal_sensors[2].source, "WMI");
  }
}

TEST_F(SeededSysfs, NothingSeededMeansTheUnavailableTexts) {
  SysfsHardware hardware(roots_);
  auto details = monitor::assemble_performance_details(hardware.management_readings(), {});
  EXPECT_EQ(details.gpu.unavailable_reason, "Nome da GPU não exposto pelo driver");
  EXPECT_TRUE(details.thermal_sensors.empty());
  // The two empty cases differ: without network files the call fails, whereas without block
  // devices it succeeds with an empty list. Callers have to handle both.
  EXPECT_FALSE(hardware.network_interfaces().ok());
  EXPECT_TRUE(hardware.physical_disks()->empty());
}

TEST_F(SeededSysfs, AMissingNvidiaSmiIsNotLookedForAgainUntilTheSearchPathChanges) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  SysfsHardware hardware(roots_);
  // Probes afresh at each call and keeps just the rows from nvidia-smi, so sensors from another
  // source cannot disturb the comparison.
  const auto gpu_sensors = [&] {
    std::vector<std::string> ids;
    for (const auto& sensor : monitor::probe_gpu_thermal(hardware).thermal_sensors)
      if (sensor.source == "nvidia-smi") ids.push_back(sensor.id + " " + sensor.label);
    return ids;
  };
  {
    test_support::ScopedEnvironment path("PATH", bin.string());
    EXPECT_TRUE(gpu_sensors().empty());

    // Installed since, where it was looked for: within the span the same search path is not
    // looked through again, so the tool does not run.
    write("bin/nvidia-smi", "#!/bin/sh\necho run >> '" + (root_ / "runs").string() + "'\necho '0, GeForce, 47'\n");
    // A file written through a stream is not executable, so without this the search would pass
    // over the script for the wrong reason and the next check would prove nothing.
    fs::permissions(bin / "nvidia-smi", fs::perms::owner_all);
    EXPECT_TRUE(gpu_sensors().empty());
    EXPECT_FALSE(fs::exists(root_ / "runs"));
  }
  // The directory more is never created. What counts is that the text of PATH differs from the one
  // remembered as having no nvidia-smi, which makes the search start again and find the script in
  // bin.
  test_support::ScopedEnvironment path("PATH", bin.string() + ":" + (root_ / "more").string());
  EXPECT_EQ(gpu_sensors(), std::vector<std::string>{"gpu-0 GeForce"});
  EXPECT_EQ(gpu_sensors(), std::vector<std::string>{"gpu-0 GeForce"});
  std::ifstream runs(root_ / "runs");
  // The script adds one line per run. Two lines for two calls show that finding the tool is
  // remembered but its answer is not: the temperature is asked for each time.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(runs), {}), "run\nrun\n");
}

// An nvidia-smi that prints past its page's cap has its answer cut anywhere, even inside a
// figure: it gives no sensor rather than a wrong one.
TEST_F(SeededSysfs, AnNvidiaSmiAnswerPastItsCapGivesNoSensor) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  // The first row is well formed and would give a sensor by itself, as in the test above; 4 MiB of
  // x follow it. Programs are called by full path because PATH holds nothing but the bin
  // directory.
  write("bin/nvidia-smi",
        "#!/bin/sh\necho '0, GeForce, 47'\n/usr/bin/head -c 4194304 /dev/zero | /usr/bin/tr '\\0' x\necho\n");
  fs::permissions(bin / "nvidia-smi", fs::perms::owner_all);
  test_support::ScopedEnvironment path("PATH", bin.string());
  SysfsHardware hardware(roots_);
  for (const auto& sensor : monitor::probe_gpu_thermal(hardware).thermal_sensors)
    EXPECT_NE(sensor.source, "nvidia-smi") << sensor.id;
}

TEST_F(SeededSysfs, NetworkInterfacesWithCounters) {
  write("proc/net/dev",
        "Inter-|   Receive                            |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets\n"
        "    lo:  500 5 0 0 0 0 0 0  500 5 0 0 0 0 0 0\n"
        "  eth0: 123456 10 0 0 0 0 0 0 654321 12 0 0 0 0 0 0\n");
  // All three interfaces start with speed -1; eth0 gets a real speed further down. wg0 has no line
  // in proc/net/dev, and it is still expected among the rows.
  for (auto [name, index, type, state] :
       {std::tuple{"lo", "1", "772", "unknown"}, {"eth0", "2", "1", "up"}, {"wg0", "3", "65534", "unknown"}}) {
    const fs::path dir = fs::path("sys/class/net") / name;
    write(dir / "ifindex", std::string(index) + "\n");
    write(dir / "type", std::string(type) + "\n");
    write(dir / "operstate", std::string(state) + "\n");
    write(dir / "speed", "-1\n");
  }
  write("sys/devices/virtio0/vendor", "0x1af4\n");
  write("sys/devices/virtio0/device", "0x1041\n");
  // This link sets eth0 apart as hardware. The vendor and device files behind it lead to the
  // description from pci.ids.
  link("sys/class/net/eth0/device", root_ / "sys/devices/virtio0");
  write("sys/class/net/eth0/speed", "1000\n");

  SysfsHardware hardware(roots_);
  auto rows = hardware.network_interfaces();
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 3u);
  // Rows stand in the order of their indexes 1, 2, 3; by name, eth0 would come before lo.
  const auto& eth0 = (*rows)[1];
  EXPECT_EQ(eth0.alias, "eth0");
  EXPECT_EQ(eth0.description, "Red Hat, Inc. Virtio 1.0 network device");
  EXPECT_TRUE(eth0.operational_up);
  EXPECT_TRUE(eth0.hardware);
  // The speed file counts megabits per second, so 1000 becomes 1,000,000,000 bits. The -1 of wg0
  // becomes 0 and is not carried into the unsigned field.
  EXPECT_EQ(eth0.transmit_link_bps, 1'000'000'000u);
  EXPECT_EQ(eth0.received_octets, 123456u);
  EXPECT_EQ(eth0.sent_octets, 654321u);
  EXPECT_EQ((*rows)[0].type, kInterfaceTypeLoopback);
  EXPECT_EQ((*rows)[2].type, kInterfaceTypeTunnel);
  EXPECT_EQ((*rows)[2].transmit_link_bps, 0u);

  monitor::DeviceCollector collector(hardware);
  auto adapters = collector.collect_network_adapters();
  // The collector is stricter than the listing: lo and wg0, with no device behind them, are
  // dropped from the adapters.
  ASSERT_EQ(adapters.value->size(), 1u);
  EXPECT_EQ((*adapters.value)[0].name, "eth0");

  // What moves is read at every call; an interface made anew under the same name (a new
  // index) is also known anew.
  write("sys/class/net/eth0/operstate", "down\n");
  write("sys/class/net/eth0/ifalias", "Cabo\n");
  // With index 7 in place of 3, wg0 counts as another interface. Its type, device and description
  // must then be read again, or it would still be listed as a tunnel without hardware.
  write("sys/class/net/wg0/ifindex", "7\n");
  write("sys/class/net/wg0/type", "1\n");
  link("sys/class/net/wg0/device", root_ / "sys/devices/virtio0");
  // The same SysfsHardware is asked again on purpose, since a new one would have nothing
  // remembered to get wrong. For eth0 the index is unchanged, yet its state and alias must follow
  // the files.
  rows = hardware.network_interfaces();
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_FALSE((*rows)[1].operational_up);
  EXPECT_EQ((*rows)[1].alias, "Cabo");
  EXPECT_EQ((*rows)[2].index, 7u);
  EXPECT_EQ((*rows)[2].type, kInterfaceTypeEthernet);
  EXPECT_EQ((*rows)[2].description, "Red Hat, Inc. Virtio 1.0 network device");
  EXPECT_TRUE((*rows)[2].hardware);
}

// One NVMe disk with a device behind it is listed; loop0 has a size but no device link and is left
// out.
TEST_F(SeededSysfs, BlockDevicesBackedByHardware) {
  write("sys/devices/pci0000:00/0000:00:04.0/nvme/nvme0/model", "Samsung SSD 980   \n");
  // The disk's temperature comes from the hwmon directory below its own device, again in
  // thousandths: 38850 is shown as 38.9.
  write("sys/devices/pci0000:00/0000:00:04.0/nvme/nvme0/hwmon1/temp1_input", "38850\n");
  write("sys/block/nvme0n1/size", "1953525168\n");
  write("sys/block/nvme0n1/queue/rotational", "0\n");
  link("sys/block/nvme0n1/device", root_ / "sys/devices/pci0000:00/0000:00:04.0/nvme/nvme0");
  write("sys/block/loop0/size", "100\n");

  SysfsHardware hardware(roots_);
  auto disks = hardware.physical_disks();
  ASSERT_TRUE(disks.ok());
  ASSERT_EQ(disks->size(), 1u);
  auto disk = monitor::physical_disk_from_record((*disks)[0]);
  EXPECT_EQ(disk.model, "Samsung SSD 980");
  EXPECT_EQ(disk.media_type, "SSD");
  EXPECT_EQ(disk.bus_type, "NVMe");
  // The size file counts sectors of 512 bytes, whatever the disk uses itself: 1953525168 of them
  // make 1,000,204,886,016 bytes.
  EXPECT_EQ(disk.size_bytes.value, 1953525168ull * 512);
  EXPECT_EQ(disk.temperature_celsius.value, 38.9);
  EXPECT_EQ(disk.health.unavailable_reason, "Saúde não reportada pelo Windows");
}

// A disc drive is no disk of the machine; a stick, a card reader's card and an SD card are
// removable media, whatever the USB bridge says of rotation.
TEST_F(SeededSysfs, DiscDrivesLeftOutAndRemovableMediaNamed) {
  struct Seed {
    std::string name, removable, rotational, device_type;
  } seeds[] = {
      {"sda", "0", "0", "0"},        // an internal SSD
      {"sdb", "1", "1", "0"},        // a USB stick its bridge calls rotational
      {"sdc", "0", "1", "0"},        // a hard disk
      {"sr0", "1", "1", "5"},        // a DVD drive
      {"mmcblk0", "0", "0", "SD"},   // an SD card in a laptop's slot
      {"mmcblk1", "0", "0", "MMC"},  // soldered eMMC storage
  };
  // The flags are spread over two places: type and model belong to the device, removable and
  // rotational to the block entry. The link joins them, as sysfs does.
  for (const Seed& seed : seeds) {
    const fs::path device = fs::path("sys/devices/fake") / seed.name;
    write(device / "type", seed.device_type + "\n");
    write(device / "model", seed.name + " model\n");
    const fs::path block = fs::path("sys/block") / seed.name;
    write(block / "removable", seed.removable + "\n");
    write(block / "queue/rotational", seed.rotational + "\n");
    write(block / "size", "2048\n");
    link(block / "device", root_ / device);
  }
  SysfsHardware hardware(roots_);
  auto disks = hardware.physical_disks();
  ASSERT_TRUE(disks.ok());
  std::vector<std::pair<std::string, std::string>> media;
  for (const auto& record : *disks) {
    auto disk = monitor::physical_disk_from_record(record);
    media.emplace_back(disk.model, disk.media_type);
  }
  // The disks come sorted by name, not in seeding order, and sr0 is gone. For sdb the removable
  // flag outweighs the rotational one; mmcblk0 has removable 0 and is recognised by its type SD,
  // which is what separates it from mmcblk1.
  EXPECT_EQ(media, (std::vector<std::pair<std::string, std::string>>{{"mmcblk0 model", "Removível"},
                                                                     {"mmcblk1 model", "SSD"},
                                                                     {"sda model", "SSD"},
                                                                     {"sdb model", "Removível"},
                                                                     {"sdc model", "HDD"}}));
}

// The drive list asks the same of a partition's disk: the flags sit on the whole disk.
TEST_F(SeededSysfs, PartitionsTakeTheirDisksKind) {
  // The partition directory holds no removable file of its own. The answer has to come from
  // following the link in sys/class/block to the real directory and looking at its parent, here
  // sdb.
  write("sys/devices/usb1/block/sdb/removable", "1\n");
  write("sys/devices/usb1/block/sdb/sdb1/partition", "1\n");
  write("sys/devices/ata1/block/sda/removable", "0\n");
  write("sys/devices/ata1/block/sda/sda2/partition", "2\n");
  write("sys/devices/ata1/block/sr0/removable", "1\n");
  write("sys/devices/ata1/block/sr0/device/type", "5\n");
  write("sys/devices/mmc0/block/mmcblk0/removable", "0\n");
  write("sys/devices/mmc0/block/mmcblk0/device/type", "SD\n");
  write("sys/devices/mmc0/block/mmcblk0/mmcblk0p1/partition", "1\n");
  for (auto [name, target] : {std::pair{"sdb1", "usb1/block/sdb/sdb1"},
                              {"sda2", "ata1/block/sda/sda2"},
                              {"sr0", "ata1/block/sr0"},
                              {"mmcblk0p1", "mmc0/block/mmcblk0/mmcblk0p1"}})
    link(fs::path("sys/class/block") / name, root_ / "sys/devices" / target);

  const fs::path sys = roots_.sys;
  EXPECT_TRUE(is_removable_block_device(sys, "sdb1"));
  EXPECT_FALSE(is_removable_block_device(sys, "sda2"));
  // The disk's removable flag is 0, so this rests on the type SD, found one level above the
  // partition.
  EXPECT_TRUE(is_removable_block_device(sys, "mmcblk0p1"));
  // Nothing is seeded for dm-0: an unknown name is answered with false, not with an error.
  EXPECT_FALSE(is_removable_block_device(sys, "dm-0"));
  EXPECT_TRUE(is_optical_block_device(sys, "sr0"));
  EXPECT_FALSE(is_optical_block_device(sys, "sdb1"));
}

}  // namespace
}  // namespace ondra::platform::linux_sysfs
