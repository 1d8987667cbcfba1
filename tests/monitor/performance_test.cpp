/*
 * Passes recorded and handwritten tool output through the platform readers, then through the code
 * that merges it into one performance record. The nvidia-smi text and the management script answer
 * travel separately and meet in assemble_performance_details, so either can fail without losing
 * the other. The checks cover which answers are accepted, the order and ids of the sensors, the
 * temperature limits, the cap on sensors and the reason given for each missing value.
 */
#include "monitor/performance.hpp"

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "platform/hardware_tools.hpp"

namespace ondra::monitor {
namespace {

// An unreadable fixture becomes empty text, so the failure shows up in the expectations of the
// test that uses it.
std::string fixture(const std::string& name) {
  auto text = core::read_file(std::string(MONITOR_FIXTURES) + "/" + name);
  return text ? *text : std::string();
}

// Leaves the timeout and cut flags at their defaults; a test that needs them sets them on the
// result.
core::ChildOutput output(int exit_code, std::string stdout_bytes) {
  core::ChildOutput out;
  out.exit_code = exit_code;
  out.stdout_bytes = std::move(stdout_bytes);
  return out;
}

struct Expected {
  std::string id, label;
  double celsius;
  std::string source;
};

// The fatal size check returns from this helper before the loop, so the loop can't index past the
// shorter list. It doesn't end the calling test.
void expect_sensors(const std::vector<ThermalSensor>& sensors, const std::vector<Expected>& expected) {
  ASSERT_EQ(sensors.size(), expected.size());
  for (std::size_t i = 0; i < sensors.size(); ++i) {
    EXPECT_EQ(sensors[i].id, expected[i].id) << i;
    EXPECT_EQ(sensors[i].label, expected[i].label) << i;
    EXPECT_DOUBLE_EQ(sensors[i].celsius, expected[i].celsius) << i;
    EXPECT_EQ(sensors[i].source, expected[i].source) << i;
  }
}

// Only an answer given in full is read: a tool killed at its deadline or cut at its cap
// could end inside a figure ("0, GeForce, 4" of "47").
TEST(ReadNvidiaSmiAnswer, OnlyAWholeAnswerIsRead) {
  // Every case starts from the same good answer and changes one aspect of it, so a rejection can
  // be put down to that change.
  const auto with = [](auto change) {
    core::ChildOutput out = output(0, "0, GeForce, 47\r\n");
    change(out);
    return core::Result<core::ChildOutput>(out);
  };
  struct Case {
    core::Result<core::ChildOutput> answer;
    // Nothing here means the answer was dismissed. An empty string means the run was complete but
    // its bytes were not valid UTF-8, as with the lone \xE9.
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {with([](core::ChildOutput&) {}), "0, GeForce, 47\r\n"},
      {with([](core::ChildOutput& out) { out.output_cut = true; }), std::nullopt},
      {with([](core::ChildOutput& out) {
         out.timed_out = true;
         // A process killed at its deadline has no exit code of its own, so the case clears it as
         // well as setting the flag.
         out.exit_code.reset();
       }),
       std::nullopt},
      {with([](core::ChildOutput& out) { out.exit_code = 9; }), std::nullopt},
      {with([](core::ChildOutput& out) { out.stdout_bytes = "0, caf\xE9, 47\n"; }), std::string()},
      {core::fail("Arquivo ou pasta não encontrado (os error 2)"), std::nullopt},
  };
  // The message prints the tool's text only when there is some, because the last case holds a
  // failure instead of an output.
  for (const auto& c : cases)
    EXPECT_EQ(platform::read_nvidia_smi_answer(c.answer), c.read) << (c.answer ? c.answer->stdout_bytes : "");
}

// The order of the paths is part of the expectation. A folder given as empty adds no path, so two
// empty folders give an empty list.
TEST(NvidiaSmiInstallPaths, TheSystemFolderFirstThenItsOwnFolder) {
  EXPECT_EQ(platform::nvidia_smi_install_paths("C:\\Windows\\system32", "C:\\Program Files"),
            (std::vector<std::string>{"C:\\Windows\\system32\\nvidia-smi.exe",
                                      "C:\\Program Files\\NVIDIA Corporation\\NVSMI\\nvidia-smi.exe"}));
  EXPECT_EQ(platform::nvidia_smi_install_paths("", "D:\\Apps"),
            (std::vector<std::string>{"D:\\Apps\\NVIDIA Corporation\\NVSMI\\nvidia-smi.exe"}));
  EXPECT_TRUE(platform::nvidia_smi_install_paths("", "").empty());
}

// Letters become lowercase, each run of other bytes becomes one hyphen, and hyphens at the ends
// are dropped. The two UTF-8 bytes of "ú" therefore give a single hyphen in "n-cleo-1". When
// nothing is left the slug is "sensor", so an id is never empty.
TEST(SensorSlug, Examples) {
  EXPECT_EQ(sensor_slug("/amdcpu/0/temperature/2"), "amdcpu-0-temperature-2");
  EXPECT_EQ(sensor_slug("Núcleo 1"), "n-cleo-1");
  EXPECT_EQ(sensor_slug(""), "sensor");
  EXPECT_EQ(sensor_slug("--//"), "sensor");
  EXPECT_EQ(sensor_slug("_TZ.CPUZ"), "tz-cpuz");
}

// The third sensor is gpu-5, so ids don't follow the position in the list, and commas inside a GPU
// name stay part of the name.
TEST(NvidiaSensors, RecordedLines) {
  expect_sensors(nvidia_sensors_from_output(fixture("nvidia_smi_lines.txt")),
                 {{"gpu-0", "NVIDIA GeForce RTX 3060", 52.0, "nvidia-smi"},
                  {"gpu-1", "GPU 1", 45.0, "nvidia-smi"},
                  {"gpu-5", "Quadro,RTX,8000", 150.0, "nvidia-smi"}});
}

TEST(PerformanceDetails, RecordedScriptAnswerInSourceOrder) {
  auto management = platform::read_management_script_answer(output(0, fixture("details_script_typical.json")));
  ASSERT_TRUE(management.ok());
  // The empty name between the commas falls back to "GPU" and the index, giving "GPU 0".
  auto details = assemble_performance_details(management, nvidia_sensors_from_output("0, , 45\n"));
  EXPECT_EQ(details.gpu.value, "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(details.vram_bytes.unavailable_reason,
            "VRAM requer leitura DXGI; o valor WMI pode ser impreciso neste hardware");
  // Sources keep a fixed order: nvidia-smi, LibreHardwareMonitor, OpenHardwareMonitor, ACPI, then
  // WMI probes. The id prefix tells apart sensors of different sources.
  expect_sensors(details.thermal_sensors,
                 {{"gpu-0", "GPU 0", 45.0, "nvidia-smi"},
                  {"lhm-amdcpu-0-temperature-2", "CPU Package", 45.3, "LibreHardwareMonitor"},
                  {"ohm-intelcpu-0-temperature-0", "CPU Core #1", 150.0, "OpenHardwareMonitor"},
                  {"acpi-tz00", "Zona térmica TZ00", 26.9, "ACPI"},
                  {"acpi-tz-cpuz", "Zona térmica _TZ.CPUZ", 36.9, "ACPI"},
                  {"probe-sonda-t-rmica", "Sonda térmica", 40.0, "WMI"}});
  // The overall temperature is the hottest sensor, here the 150.0 from OpenHardwareMonitor, not
  // the first in the list.
  EXPECT_EQ(details.temperature_celsius.value, 150.0);
  EXPECT_TRUE(
      to_json(details).dump().starts_with(R"({"gpu":{"value":"NVIDIA GeForce RTX 3060","unavailableReason":null},)"));
}

// The GPU sensor comes from a separate tool, so it must survive every way in which the script can
// fail.
TEST(PerformanceDetails, ScriptFailuresKeepNvidiaSensors) {
  struct Case {
    core::Result<core::ChildOutput> answer;
    std::string reason;
  };
  // Exit code and JSON are both good, so only the timeout flag can cause the rejection.
  core::ChildOutput timed_out = output(0, "{}");
  timed_out.timed_out = true;
  // The list-wrapped answer does hold a GPU name but still gets the missing-name reason, because
  // only a top-level object is looked into. The last row adds a number where sensors belong, which
  // yields no sensor.
  const Case cases[] = {
      {core::fail("not found"), "PowerShell não está disponível"},
      {output(1, "{}"), "O driver de vídeo não expôs telemetria via WMI"},
      {timed_out, "O driver de vídeo não expôs telemetria via WMI"},
      {output(0, "\xff{}"), "A resposta do driver não é texto válido"},
      {output(0, "  not json "), "O driver não retornou dados de vídeo"},
      {output(0, R"([{"gpu":{"Name":"X"}}])"), "Nome da GPU não exposto pelo driver"},
      {output(0, R"({"gpu":{"Name":""},"lhm":5})"), "Nome da GPU não exposto pelo driver"},
  };
  for (const auto& c : cases) {
    auto details = assemble_performance_details(platform::read_management_script_answer(c.answer),
                                                nvidia_sensors_from_output("0, Tesla, 61\n"));
    EXPECT_EQ(details.gpu.unavailable_reason, c.reason);
    ASSERT_EQ(details.thermal_sensors.size(), 1u) << c.reason;
    EXPECT_EQ(details.thermal_sensors[0].id, "gpu-0");
  }
}

// Readings are tenths of a kelvin: 3000 is 300.0 - 273.15 = 26.85, shown as 26.9. The limits apply
// before rounding: 2731 gives -0.05 and is dropped, 2732 gives 0.05 and shows as 0.1, 4231 gives
// 149.95 and shows as 150.0, and 4232 gives 150.05 and is dropped. A quoted number is not read as
// a reading.
TEST(PerformanceDetails, ZoneReadingLimits) {
  const std::pair<const char*, std::optional<double>> cases[] = {{"2731", std::nullopt},
                                                                 {"2732", 0.1},
                                                                 {"3000", 26.9},
                                                                 {"4231", 150.0},
                                                                 {"4232", std::nullopt},
                                                                 {"-5", std::nullopt},
                                                                 {"\"3000\"", std::nullopt},
                                                                 {"1e300", std::nullopt}};
  for (const auto& [reading, celsius] : cases) {
    // The zone is given as a bare object rather than a list, and is read as one zone.
    auto management = platform::read_management_script_answer(
        output(0, std::string(R"({"zones":{"InstanceName":"TZ","CurrentTemperature":)") + reading + "}}"));
    auto details = assemble_performance_details(management, {});
    if (!celsius) {
      EXPECT_TRUE(details.thermal_sensors.empty()) << reading;
      continue;
    }
    ASSERT_EQ(details.thermal_sensors.size(), 1u) << reading;
    EXPECT_DOUBLE_EQ(details.thermal_sensors[0].celsius, *celsius) << reading;
  }
}

TEST(PerformanceDetails, NoSensorAndCapAtSixteen) {
  auto none = assemble_performance_details(platform::ManagementReadings{"GPU", {}, {}, {}, {}}, {});
  EXPECT_EQ(none.gpu.value, "GPU");
  EXPECT_TRUE(none.thermal_sensors.empty());
  EXPECT_EQ(none.temperature_celsius.unavailable_reason,
            "Nenhum sensor térmico respondeu (nvidia-smi ausente, sem zonas ACPI ativas e LibreHardwareMonitor não "
            "detectado)");

  platform::ManagementReadings many;
  // Probe i reads 30 + i degrees, so the twenty run from 30.0 to 49.0 and a value shows which
  // probe it came from.
  for (int i = 0; i < 20; ++i) many.probes.push_back({"Probe " + std::to_string(i), "", 30.0 + i});
  auto capped = assemble_performance_details(many, {});
  ASSERT_EQ(capped.thermal_sensors.size(), kMaxThermalSensors);
  EXPECT_EQ(capped.thermal_sensors.back().label, "Probe 15");
  // The maximum is taken after the cut: Probe 15 at 45.0 is the hottest one kept, although Probe
  // 19 reported 49.0.
  EXPECT_EQ(capped.temperature_celsius.value, 45.0);
}

// One reason fills all three measured fields, while the sensor list is empty rather than null.
TEST(PerformanceDetails, UnavailableRecord) {
  auto details = unavailable_performance_details("Falha na execução em segundo plano");
  EXPECT_EQ(to_json(details).dump(),
            R"({"gpu":{"value":null,"unavailableReason":"Falha na execução em segundo plano"},)"
            R"("vramBytes":{"value":null,"unavailableReason":"Falha na execução em segundo plano"},)"
            R"("temperatureCelsius":{"value":null,"unavailableReason":"Falha na execução em segundo plano"},)"
            R"("thermalSensors":[]})");
}

}  // namespace
}  // namespace ondra::monitor
