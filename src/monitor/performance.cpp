/*
 * Turns two hardware answers, the management readings and the text printed by nvidia-smi, into one
 * PerformanceDetails. probe_gpu_thermal asks both sources, nvidia_sensors_from_output parses the
 * text, and assemble_performance_details joins the sensors in a fixed order, cuts the list to its
 * limit and reports the highest remaining reading as the temperature. Each reading must first pass
 * usable_celsius; one that fails drops that sensor alone. No state is kept here between calls, so
 * the parsing and assembling steps can run on prepared input.
 */
#include "monitor/performance.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text.hpp"
#include "platform/hardware_tools.hpp"

namespace ondra::monitor {

namespace {

constexpr std::string_view kNoGpuName = "Nome da GPU não exposto pelo driver";
constexpr std::string_view kVramReason = "VRAM requer leitura DXGI; o valor WMI pode ser impreciso neste hardware";
constexpr std::string_view kNoSensor =
    "Nenhum sensor térmico respondeu (nvidia-smi ausente, sem zonas ACPI ativas e LibreHardwareMonitor não detectado)";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The finite test is needed as well as the range: NaN compares false against both bounds and would
// pass them. The range is checked before rounding, so 150.04 is refused although it would round to
// 150.0.
std::optional<double> usable_celsius(double celsius) {
  if (!std::isfinite(celsius) || celsius < 0 || celsius > 150) return std::nullopt;
  return core::round_one_decimal(celsius);
}

// Empty fields are kept, so "a,,b" gives three fields and an empty line gives one. The result
// therefore has at least one element, and positions in the line stay meaningful.
std::vector<std::string> split_trimmed(std::string_view line, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const auto end = line.find(separator, start);
    fields.emplace_back(core::trim(line.substr(start, end == std::string_view::npos ? line.npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fields;
}

std::string keep_only(std::string_view text, std::string_view allowed_extra) {
  std::string out;
  for (char c : text)
    if (is_ascii_digit(c) || allowed_extra.find(c) != std::string_view::npos) out.push_back(c);
  return out;
}

// The first field is the index, the last the temperature, and whatever lies between is the name,
// so a name that contains commas still parses. "0, Card A, 45" becomes id "gpu-0", label "Card A",
// 45 degrees.
std::optional<ThermalSensor> nvidia_sensor_from_line(std::string_view line) {
  const auto fields = split_trimmed(line, ',');
  if (fields.size() < 2) return std::nullopt;
  const std::string index = keep_only(fields.front(), "");
  // Dropping other characters lets a reading with a unit through: "45 C" becomes "45". A field
  // such as "[N/A]" becomes empty and is refused below.
  const std::string reading = keep_only(fields.back(), "-.");
  double temperature = 0;
  auto [end, ec] = std::from_chars(reading.data(), reading.data() + reading.size(), temperature);
  // The whole text must be consumed. For "4-5" from_chars stops after the 4 and reports no error,
  // so the end pointer is what rejects it.
  if (reading.empty() || ec != std::errc{} || end != reading.data() + reading.size()) return std::nullopt;
  auto celsius = usable_celsius(temperature);
  if (!celsius) return std::nullopt;
  std::string name;
  // The split removed the commas and trimmed the pieces, so "A, B" comes back as "A,B". With just
  // two fields the loop does not run, and the label falls back to "GPU " and the index.
  for (std::size_t i = 1; i + 1 < fields.size(); ++i) name += (i > 1 ? "," : "") + fields[i];
  name = std::string(core::trim(name));
  if (index.empty() && name.empty()) return std::nullopt;
  return ThermalSensor{"gpu-" + index, name.empty() ? "GPU " + index : name, *celsius, "nvidia-smi"};
}

// The id is built from the identifier, the label from the name: key "lhm" with identifier
// "/cpu/0/temperature/1" gives "lhm-cpu-0-temperature-1". A reading without a name is skipped, not
// given a fallback label.
void add_hardware_monitor_sensors(std::vector<ThermalSensor>& sensors,
                                  const std::vector<platform::TemperatureReading>& readings, std::string_view key,
                                  std::string_view source) {
  for (const auto& reading : readings) {
    auto celsius = usable_celsius(reading.celsius);
    if (!celsius || reading.name.empty()) continue;
    sensors.push_back(
        {std::string(key) + "-" + sensor_slug(reading.identifier), reading.name, *celsius, std::string(source)});
  }
}

// The part after the last backslash, without a trailing "_<digits>" instance number.
std::string thermal_zone_name(std::string_view instance_name) {
  std::string_view name = instance_name;
  if (auto slash = name.rfind('\\'); slash != name.npos) name = name.substr(slash + 1);
  const auto underscore = name.rfind('_');
  // The suffix must be non-empty because all_of is true for an empty range, which would turn "TZ_"
  // into "TZ". An underscore in first place is kept so that "_0" does not become an empty name.
  // "ACPI\ThermalZone\TZ00_0" ends as "TZ00".
  if (underscore != name.npos && underscore != 0 && underscore + 1 < name.size() &&
      std::all_of(name.begin() + static_cast<std::ptrdiff_t>(underscore) + 1, name.end(), is_ascii_digit))
    name = name.substr(0, underscore);
  return name.empty() ? std::string("desconhecida") : std::string(name);
}

void add_thermal_zone_sensors(std::vector<ThermalSensor>& sensors,
                              const std::vector<platform::TemperatureReading>& zones) {
  for (const auto& zone : zones) {
    auto celsius = usable_celsius(zone.celsius);
    if (!celsius) continue;
    const std::string name = thermal_zone_name(zone.name);
    // Since the instance number is gone, zones "TZ00_0" and "TZ00_1" both get the id "acpi-tz00".
    sensors.push_back({"acpi-" + sensor_slug(name), "Zona térmica " + name, *celsius, "ACPI"});
  }
}

void add_probe_sensors(std::vector<ThermalSensor>& sensors, const std::vector<platform::TemperatureReading>& probes) {
  for (const auto& probe : probes) {
    auto celsius = usable_celsius(probe.celsius);
    if (!celsius) continue;
    std::string name(core::trim(probe.name));
    // The fallback is set before the slug is made, so unnamed probes share one id as well as one
    // label.
    if (name.empty()) name = "Sonda térmica";
    sensors.push_back({"probe-" + sensor_slug(name), name, *celsius, "WMI"});
  }
}

}  // namespace

std::string sensor_slug(std::string_view text) {
  const std::string lower = core::to_lower_ascii(text);
  std::string slug;
  // A dash is only remembered here and written when the next letter or digit arrives. That merges
  // runs and leaves no dash at either end: "/CPU Core #1/" gives "cpu-core-1".
  bool pending_dash = false;
  for (char c : lower) {
    if (!is_ascii_alnum(c)) {
      pending_dash = !slug.empty();
      continue;
    }
    if (pending_dash) slug.push_back('-');
    pending_dash = false;
    slug.push_back(c);
  }
  return slug.empty() ? std::string("sensor") : slug;
}

std::vector<ThermalSensor> nvidia_sensors_from_output(std::string_view output) {
  std::vector<ThermalSensor> sensors;
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    // The last line may lack a newline. It then ends at the end of the text, and start moves past
    // the size, which stops the loop.
    if (end == output.npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto sensor = nvidia_sensor_from_line(line)) sensors.push_back(std::move(*sensor));
    start = end + 1;
  }
  return sensors;
}

PerformanceDetails unavailable_performance_details(std::string_view reason) {
  PerformanceDetails details;
  details.gpu = core::MeasuredValue<std::string>::unavailable(std::string(reason));
  details.vram_bytes = core::MeasuredValue<std::uint64_t>::unavailable(std::string(reason));
  details.temperature_celsius = core::MeasuredValue<double>::unavailable(std::string(reason));
  return details;
}

PerformanceDetails assemble_performance_details(const core::Result<platform::ManagementReadings>& management,
                                                const std::vector<ThermalSensor>& nvidia_sensors) {
  PerformanceDetails details;
  details.vram_bytes = core::MeasuredValue<std::uint64_t>::unavailable(std::string(kVramReason));
  // The nvidia-smi sensors come first and do not depend on the management query, so they still
  // give a temperature when that query failed.
  std::vector<ThermalSensor> sensors = nvidia_sensors;
  if (!management) {
    details.gpu = core::MeasuredValue<std::string>::unavailable(management.error());
  } else {
    // A missing name and an empty one are treated alike, so an available gpu value is never an
    // empty string.
    details.gpu = management->gpu_name && !management->gpu_name->empty()
                      ? core::MeasuredValue<std::string>::of(*management->gpu_name)
                      : core::MeasuredValue<std::string>::unavailable(std::string(kNoGpuName));
    add_hardware_monitor_sensors(sensors, management->libre_hardware_monitor, "lhm", "LibreHardwareMonitor");
    add_hardware_monitor_sensors(sensors, management->open_hardware_monitor, "ohm", "OpenHardwareMonitor");
    add_thermal_zone_sensors(sensors, management->thermal_zones);
    add_probe_sensors(sensors, management->probes);
  }
  // The cut comes before the maximum, so the reported temperature belongs to a sensor in the list.
  // With 20 sensors the last four are dropped and do not count; the order of the calls above
  // decides which those are.
  if (sensors.size() > kMaxThermalSensors) sensors.resize(kMaxThermalSensors);
  if (sensors.empty()) {
    details.temperature_celsius = core::MeasuredValue<double>::unavailable(std::string(kNoSensor));
  } else {
    double highest = sensors.front().celsius;
    for (const auto& sensor : sensors) highest = std::max(highest, sensor.celsius);
    details.temperature_celsius = core::MeasuredValue<double>::of(highest);
  }
  details.thermal_sensors = std::move(sensors);
  return details;
}

// A failed nvidia-smi run counts as no sensors and its error is not passed on, whereas a
// management error becomes the reason shown for the gpu part.
PerformanceDetails probe_gpu_thermal(platform::HardwareReadings& hardware) {
  const auto management = hardware.management_readings();
  const auto nvidia_output = hardware.nvidia_smi_temperatures();
  return assemble_performance_details(
      management, nvidia_output ? nvidia_sensors_from_output(*nvidia_output) : std::vector<ThermalSensor>{});
}

PerformanceDetails probe_gpu_thermal() { return probe_gpu_thermal(platform::this_machine_hardware()); }

}  // namespace ondra::monitor
