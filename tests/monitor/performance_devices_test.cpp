/*
 * Drives DeviceCollector with made-up hardware rows and a clock moved by hand, so rates, ordering
 * and caching are checked without real devices or waiting. A test sets the fake's answers,
 * collects, moves the clock, changes the answers and collects again. The collector keeps using the
 * same fake and clock between calls, so both are declared before it and outlive it. Disk records
 * also go through the script reader and the record conversion on their own, without a collector.
 */
#include "monitor/performance_devices.hpp"

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "platform/hardware_tools.hpp"

namespace ondra::monitor {
namespace {

using namespace std::chrono_literals;

// Only the network and disk answers can be set; the management and nvidia-smi readings stay empty
// because nothing here depends on them.
class FakeHardware final : public platform::HardwareReadings {
 public:
  core::Result<platform::ManagementReadings> management_readings() override { return platform::ManagementReadings{}; }
  std::optional<std::string> nvidia_smi_temperatures() override { return std::nullopt; }
  // An unset table becomes a failure while an empty one is a successful answer with no adapters,
  // so a test can tell the two apart.
  core::Result<std::vector<platform::NetworkInterfaceRow>> network_interfaces() override {
    if (!rows) return core::fail("no table");
    return *rows;
  }
  // The run is counted before the answer is returned, so failed inventories count too and a cached
  // answer shows as an unchanged count.
  core::Result<std::vector<platform::PhysicalDiskRecord>> physical_disks() override {
    ++disk_runs;
    return disks;
  }

  std::optional<std::vector<platform::NetworkInterfaceRow>> rows = std::vector<platform::NetworkInterfaceRow>{};
  core::Result<std::vector<platform::PhysicalDiskRecord>> disks = std::vector<platform::PhysicalDiskRecord>{};
  int disk_runs = 0;
};

// Both counters default to zero, so a test that sets one later gets a rate straight from that
// number: 100 octets after 1 s is 100.0.
platform::NetworkInterfaceRow row(std::uint32_t index, std::string alias, bool up, bool hardware,
                                  std::uint64_t received = 0, std::uint64_t sent = 0) {
  platform::NetworkInterfaceRow r;
  r.index = index;
  r.alias = std::move(alias);
  r.operational_up = up;
  r.hardware = hardware;
  r.transmit_link_bps = 1'000'000'000;
  r.received_octets = received;
  r.sent_octets = sent;
  return r;
}

struct Clock {
  core::Instant now = core::Instant{} + 1000s;
  // The returned function captures this object's address, so moving `now` changes what the
  // collector sees next, and the Clock must neither move nor die before the collector.
  std::function<core::Instant()> fn() {
    return [this] { return now; };
  }
};

// Reads the value without checking it, so it may only be given a successful collection.
std::vector<std::string> names(const core::MeasuredValue<std::vector<NetworkAdapter>>& adapters) {
  std::vector<std::string> out;
  for (const auto& a : *adapters.value) out.push_back(a.name);
  return out;
}

// A rate needs two readings of the same interface at different instants, so the first call can
// only give the waiting text.
TEST(NetworkAdapters, RatesFromTheSecondCallAndCountersThatGoDown) {
  FakeHardware hardware;
  Clock clock;
  DeviceCollector collector(hardware, clock.fn());
  hardware.rows = {{row(3, "eth0", true, true, 1000, 5000)}};
  auto first = collector.collect_network_adapters();
  EXPECT_EQ((*first.value)[0].received_bps.unavailable_reason, "Aguardando a primeira janela de medição");

  clock.now += 2s;
  hardware.rows = {{row(3, "eth0", true, true, 4001, 4000)}};
  auto second = collector.collect_network_adapters();
  // Received grew from 1000 to 4001 over 2 s: 3001 / 2 = 1500.5. Sent fell from 5000 to 4000, as
  // after a counter reset, and reads as 0.0 rather than as a negative rate.
  EXPECT_EQ((*second.value)[0].received_bps.value, 1500.5);
  EXPECT_EQ((*second.value)[0].sent_bps.value, 0.0);

  // No time passed: the waiting text again.
  auto same_instant = collector.collect_network_adapters();
  EXPECT_EQ((*same_instant.value)[0].sent_bps.unavailable_reason, "Aguardando a primeira janela de medição");

  // Missing for one call, so it waits once more when it returns.
  hardware.rows = std::vector<platform::NetworkInterfaceRow>{};
  clock.now += 1s;
  (void)collector.collect_network_adapters();
  hardware.rows = {{row(3, "eth0", true, true, 9000, 9000)}};
  clock.now += 1s;
  // The call without eth0 dropped its earlier counters. Had they been kept, 9000 would be compared
  // with the 4001 of two seconds before and give a rate here.
  EXPECT_FALSE((*collector.collect_network_adapters().value)[0].received_bps.value);
}

// Eleven rows go in: the loopback, the tunnel and the row whose alias is blank and description
// empty are dropped, and the cap of six then cuts two of the remaining eight.
TEST(NetworkAdapters, SkipsLoopbackTunnelsAndNamelessThenOrdersAndKeepsSix) {
  FakeHardware hardware;
  Clock clock;
  DeviceCollector collector(hardware, clock.fn());
  std::vector<platform::NetworkInterfaceRow> rows = {
      row(1, "lo", true, false),    row(2, "tun0", true, false),    row(3, "  ", true, true),
      row(4, "Wi-Fi", true, true),  row(5, "Ethernet", true, true), row(6, "virbr0", true, false),
      row(7, "down", false, true),  row(8, "ethernet", true, true), row(9, "busy", true, true),
      row(10, "zzz", false, false), row(11, "yyy", false, false)};
  // The type decides the skipping here, not the name, so it is set explicitly on the first two
  // rows.
  rows[0].type = platform::kInterfaceTypeLoopback;
  rows[1].type = platform::kInterfaceTypeTunnel;
  hardware.rows = rows;
  (void)collector.collect_network_adapters();
  clock.now += 1s;
  // Position 8 is the ninth row, "busy". It becomes the one adapter with traffic: 100 octets in 1
  // s.
  hardware.rows->at(8).received_octets = 100;
  auto adapters = collector.collect_network_adapters();
  // Traffic puts "busy" first, ahead of names that sort before it. Adapters that are up and
  // hardware follow, in byte order, so "Wi-Fi" precedes lowercase "ethernet". Then comes "virbr0",
  // up but not hardware, and "down", hardware but not up. "zzz" and "yyy" are neither and fall
  // past the sixth place.
  EXPECT_EQ(names(adapters), (std::vector<std::string>{"busy", "Ethernet", "Wi-Fi", "ethernet", "virbr0", "down"}));
  EXPECT_EQ(
      to_json((*adapters.value)[0]).dump(),
      R"({"name":"busy","description":"","status":"Ativo","hardwareInterface":true,)"
      R"("linkSpeedBps":{"value":1000000000,"unavailableReason":null},)"
      R"("receivedBps":{"value":100.0,"unavailableReason":null},"sentBps":{"value":0.0,"unavailableReason":null}})");
}

TEST(NetworkAdapters, NoTableAndNoLinkSpeed) {
  FakeHardware hardware;
  DeviceCollector collector(hardware);
  hardware.rows.reset();
  EXPECT_EQ(collector.collect_network_adapters().unavailable_reason,
            "A pilha de rede do Windows não expôs as interfaces do sistema");
  // With an empty alias the description serves as the name, so the row is kept. A link speed of 0
  // means unknown and gives a reason instead of a zero.
  auto slow = row(1, "", true, true);
  slow.description = "Intel Ethernet";
  slow.transmit_link_bps = 0;
  hardware.rows = {{slow}};
  auto adapter = (*collector.collect_network_adapters().value)[0];
  EXPECT_EQ(adapter.name, "Intel Ethernet");
  EXPECT_EQ(adapter.link_speed_bps.unavailable_reason, "Velocidade de link não reportada pela interface");
}

TEST(PhysicalDisks, RecordedScriptAnswerWithFallbacks) {
  core::ChildOutput out;
  out.exit_code = 0;
  out.stdout_bytes = *core::read_file(std::string(MONITOR_FIXTURES) + "/disk_script_typical.json");
  auto records = platform::read_physical_disk_script_answer(out);
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 4u);
  // Reading the answer and converting a record are separate steps; the fallback texts are checked
  // on the converted disks.
  std::vector<PhysicalDisk> disks;
  for (const auto& r : *records) disks.push_back(physical_disk_from_record(r));
  EXPECT_EQ(to_json(disks[0]).dump(),
            R"({"index":0,"model":"Samsung SSD 980 PRO 1TB","mediaType":"SSD","busType":"NVMe",)"
            R"("sizeBytes":{"value":1000204886016,"unavailableReason":null},)"
            R"("health":{"value":"Saudável","unavailableReason":null},)"
            R"("temperatureCelsius":{"value":41.3,"unavailableReason":null}})");
  EXPECT_EQ(disks[1].index, 1u);  // low 32 bits
  EXPECT_EQ(disks[1].model, "Modelo não reportado");
  EXPECT_EQ(disks[1].media_type, "Não especificado");
  EXPECT_EQ(disks[1].bus_type, "Não especificado");
  EXPECT_EQ(disks[1].size_bytes.unavailable_reason, "Capacidade não reportada pelo disco");
  EXPECT_EQ(disks[1].health.unavailable_reason, "Saúde não reportada pelo Windows");
  EXPECT_EQ(disks[1].temperature_celsius.unavailable_reason, "Sensor de temperatura não exposto pelo disco");
  EXPECT_EQ(disks[2].index, 0u);
  EXPECT_EQ(disks[2].media_type, "HDD");
  EXPECT_FALSE(disks[2].size_bytes.value);
  EXPECT_EQ(disks[2].health.value, "Atenção");
  EXPECT_FALSE(disks[2].temperature_celsius.value);
  EXPECT_EQ(disks[3].model, "Modelo não reportado");
}

TEST(PhysicalDisks, ScriptAnswers) {
  // Builds a finished run from an exit code and its output, leaving the other fields at their
  // defaults.
  auto read = [](int exit_code, std::string text) {
    core::ChildOutput out;
    out.exit_code = exit_code;
    out.stdout_bytes = std::move(text);
    return platform::read_physical_disk_script_answer(out);
  };
  EXPECT_EQ(platform::read_physical_disk_script_answer(core::fail("x")).error(), "PowerShell não está disponível");
  // The exit code is checked even though "[]" alone would be a valid empty inventory.
  EXPECT_EQ(read(2, "[]").error(), "O Windows não retornou o inventário de discos físicos");
  // This byte opens a two-byte UTF-8 sequence that never continues, so the text is rejected before
  // any JSON parsing.
  EXPECT_EQ(read(0, "\xc3").error(), "A resposta de armazenamento não é texto válido");
  EXPECT_EQ(read(0, "[{").error(), "O inventário de discos não pôde ser interpretado");
  // Blank output after a successful exit means no disks, not a failure. The same goes for valid
  // JSON that is neither a list nor an object, such as 42.
  EXPECT_TRUE(read(0, " \n ")->empty());
  EXPECT_TRUE(read(0, "[]")->empty());
  EXPECT_TRUE(read(0, "42")->empty());
  // PowerShell can write a one-element list as a bare object, so a lone object counts as one
  // record.
  EXPECT_EQ(read(0, R"({"model":"One"})")->size(), 1u);
}

TEST(PhysicalDisks, InventoryKeptSixtySecondsFailuresToo) {
  FakeHardware hardware;
  Clock clock;
  DeviceCollector collector(hardware, clock.fn());
  hardware.disks = core::fail("PowerShell não está disponível");
  EXPECT_EQ(collector.collect_physical_disks().unavailable_reason, "PowerShell não está disponível");
  // The fake now holds one blank record, but at 59 s the collector still repeats the stored
  // failure without running the script again.
  hardware.disks = std::vector<platform::PhysicalDiskRecord>{{}};
  clock.now += 59s;
  EXPECT_EQ(collector.collect_physical_disks().unavailable_reason, "PowerShell não está disponível");
  EXPECT_EQ(hardware.disk_runs, 1);
  // This makes 61 s since the first run, past the sixty, so the inventory is read a second time.
  clock.now += 2s;
  EXPECT_EQ(collector.collect_physical_disks().value->size(), 1u);
  EXPECT_EQ(hardware.disk_runs, 2);
}

// The two measured parts carry the reason, while volumes is a plain list and therefore becomes
// empty rather than null.
TEST(DeviceSnapshot, UnavailableSnapshotHasNoVolumes) {
  EXPECT_EQ(to_json(unavailable_device_snapshot("Falha na execução em segundo plano")).dump(),
            R"({"adapters":{"value":null,"unavailableReason":"Falha na execução em segundo plano"},)"
            R"("disks":{"value":null,"unavailableReason":"Falha na execução em segundo plano"},"volumes":[]})");
}

}  // namespace
}  // namespace ondra::monitor
