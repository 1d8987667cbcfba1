/*
 * Builds the command lines of two PowerShell scripts and of nvidia-smi, and turns what they print
 * into records. A caller runs a command through run_hardware_tool and passes the outcome to the
 * matching read function, which checks that the tool started and finished properly and printed
 * UTF-8 before it uses the text. The JSON helpers treat a missing or mistyped field as absent, so
 * one odd value does not cost the rest of the answer. nvidia_smi_temperatures joins the steps for
 * its tool and relies on the caller's AbsentTools to skip hopeless starts.
 */
#include "platform/hardware_tools.hpp"

#include <cmath>
#include <limits>

#include "core/text.hpp"

namespace ondra::platform {

namespace {

using core::Json;

// Errors are silenced so that a management class this machine lacks leaves its own list empty
// instead of spoiling the answer. Basic and remote display adapters are considered only when there
// is no other, and the adapter with the most memory wins. The keys of the final table and the
// selected property names are the ones management_readings_from_json looks up, so both sides must
// change together.
constexpr std::string_view kManagementScript = R"(
$ErrorActionPreference = 'SilentlyContinue'
$video = @(Get-CimInstance Win32_VideoController | Where-Object { $_.Name -notlike '*Basic Display*' -and $_.Name -notlike '*RDP*' })
if ($video.Count -eq 0) { $video = @(Get-CimInstance Win32_VideoController) }
$gpu = $video | Sort-Object { [int64]$_.AdapterRAM } -Descending | Select-Object -First 1 Name
$zones = @(Get-CimInstance -Namespace root/wmi -ClassName MSAcpi_ThermalZoneTemperature | Select-Object InstanceName, CurrentTemperature, Active)
$lhm = @(Get-CimInstance -Namespace root/LibreHardwareMonitor -ClassName Sensor | Where-Object { $_.SensorType -eq 'Temperature' } | Select-Object Name, Identifier, Value)
$ohm = @(Get-CimInstance -Namespace root/OpenHardwareMonitor -ClassName Sensor | Where-Object { $_.SensorType -eq 'Temperature' } | Select-Object Name, Identifier, Value)
$probes = @(Get-CimInstance Win32_TemperatureProbe | Select-Object Name, CurrentReading, Status)
[ordered]@{ gpu = $gpu; zones = $zones; lhm = $lhm; ohm = $ohm; probes = $probes } | ConvertTo-Json -Compress -Depth 4
)";

// The temperatures are stored and looked up under the same [int] form of the device id; a text key
// would not match a number. A disk without a counter gets a null temperature, which reads as
// absent. The [string] casts give names such as "SSD" instead of enumeration numbers, and
// -InputObject keeps a single disk inside an array, which a pipe would unroll.
constexpr std::string_view kPhysicalDiskScript = R"(
$ErrorActionPreference = 'SilentlyContinue'
$temps = @{}
foreach ($c in @(Get-PhysicalDisk | Get-StorageReliabilityCounter)) {
  if ($null -ne $c.Temperature -and [int]$c.Temperature -ge 0) { $temps[[int]$c.DeviceId] = [double]$c.Temperature }
}
$disks = @(foreach ($d in @(Get-PhysicalDisk)) {
  $i = [int]$d.DeviceId
  [ordered]@{ index = $i; model = [string]$d.FriendlyName; mediaType = [string]$d.MediaType; busType = [string]$d.BusType; sizeBytes = [uint64]$d.Size; health = [string]$d.HealthStatus; temperatureCelsius = $temps[$i] }
})
ConvertTo-Json -InputObject $disks -Compress
)";

core::HiddenCommand powershell_command(std::string_view script) {
  // Without the profile, nothing a user's start-up script prints can mix with the JSON, and a
  // non-interactive run does not stop at a prompt.
  return core::hidden_command("powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", std::string(script)});
}

// Relies on the lossy conversion changing the bytes only where they are not valid UTF-8.
bool is_utf8(const std::string& bytes) { return core::utf8_lossy(bytes) == bytes; }

// The elements of a list key: a single object counts as a list of one; elements that are not
// objects, or are empty, are skipped.
std::vector<const Json*> objects_at(const Json& document, const char* key) {
  // The pointers lead into `document`, which must outlive the list. A null under the key fails the
  // object test and gives an empty list.
  std::vector<const Json*> out;
  auto it = document.find(key);
  if (it == document.end()) return out;
  auto keep = [&](const Json& element) {
    if (element.is_object() && !element.empty()) out.push_back(&element);
  };
  if (it->is_array())
    for (const auto& element : *it) keep(element);
  else
    keep(*it);
  return out;
}

std::optional<std::string> text_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<double> number_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A temperature in tenths of kelvin: a non-negative integer as it is, any other number
// truncated toward zero (negatives to 0, beyond the range to the largest value).
std::optional<std::uint64_t> tenths_of_kelvin_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  // Tested first because an unsigned number also counts as an integer, and one above the signed
  // range would come out wrong through the signed branch.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  const double v = it->get<double>();
  // NaN needs its own test, since every comparison with it is false and converting it to an
  // integer is undefined.
  if (std::isnan(v) || v <= 0) return 0;
  // The literal is 2^64, the first double too large for the result type; from there on the cast
  // would be undefined.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Within 2732 to 4232 tenths of kelvin; the Celsius range is checked with every other source.
std::optional<double> celsius_from_tenths_of_kelvin(std::optional<std::uint64_t> reading) {
  // A missing reading and a 0 both end here. The limits stand for 0.05 and 150.05 degrees Celsius;
  // a reading of 3010 gives 301.0 - 273.15 = 27.85.
  if (!reading || *reading < 2732 || *reading > 4232) return std::nullopt;
  return static_cast<double>(*reading) / 10.0 - 273.15;
}

std::vector<TemperatureReading> hardware_monitor_readings(const Json& document, const char* key) {
  std::vector<TemperatureReading> out;
  for (const Json* sensor : objects_at(document, key)) {
    auto name = text_at(*sensor, "Name");
    auto value = number_at(*sensor, "Value");
    // A sensor needs both a name and a number, while a missing identifier just becomes empty. The
    // value is taken over unconverted, unlike those of zones and probes.
    if (!name || !value) continue;
    out.push_back({*name, text_at(*sensor, "Identifier").value_or(""), *value});
  }
  return out;
}

std::vector<TemperatureReading> thermal_zone_readings(const Json& document) {
  std::vector<TemperatureReading> out;
  for (const Json* zone : objects_at(document, "zones")) {
    auto active = zone->find("Active");
    // Only an explicit false drops the zone; one that does not say whether it is active is kept.
    if (active != zone->end() && active->is_boolean() && !active->get<bool>()) continue;
    auto celsius = celsius_from_tenths_of_kelvin(tenths_of_kelvin_at(*zone, "CurrentTemperature"));
    if (!celsius) continue;
    out.push_back({text_at(*zone, "InstanceName").value_or(""), "", *celsius});
  }
  return out;
}

std::vector<TemperatureReading> probe_readings(const Json& document) {
  std::vector<TemperatureReading> out;
  for (const Json* probe : objects_at(document, "probes")) {
    auto status = text_at(*probe, "Status");
    // Matches "error" anywhere in the status and in any case. A probe without a status is kept.
    if (status && core::to_lower_ascii(*status).find("error") != std::string::npos) continue;
    auto celsius = celsius_from_tenths_of_kelvin(tenths_of_kelvin_at(*probe, "CurrentReading"));
    if (!celsius) continue;
    out.push_back({text_at(*probe, "Name").value_or(""), "", *celsius});
  }
  return out;
}

}  // namespace

// nvidia_smi_temperatures hands this function to AbsentTools as the runner, so its signature has
// to suit that call as well.
core::Result<core::ChildOutput> run_hardware_tool(const core::HiddenCommand& command) {
  return core::run_hidden_with_deadline(command, kHardwareToolDeadline, std::chrono::milliseconds(20),
                                        core::kToolPageOutputCap);
}

core::HiddenCommand management_script_command() { return powershell_command(kManagementScript); }

ManagementReadings management_readings_from_json(const core::Json& document) {
  ManagementReadings readings;
  // A document of another shape gives readings with nothing set, not a failure.
  if (!document.is_object()) return readings;
  if (auto gpu = document.find("gpu"); gpu != document.end() && gpu->is_object()) {
    auto name = text_at(*gpu, "Name");
    // An empty name counts as no adapter, so a gpu_name that is set has text in it.
    if (name && !name->empty()) readings.gpu_name = *name;
  }
  readings.libre_hardware_monitor = hardware_monitor_readings(document, "lhm");
  readings.open_hardware_monitor = hardware_monitor_readings(document, "ohm");
  readings.thermal_zones = thermal_zone_readings(document);
  readings.probes = probe_readings(document);
  return readings;
}

core::Result<ManagementReadings> read_management_script_answer(const core::Result<core::ChildOutput>& answer) {
  if (!answer) return core::fail("PowerShell não está disponível");
  // The answer may be looked into only after the test above has shown that there is one. Valid
  // JSON without any source still succeeds, with empty lists.
  if (!answer->succeeded() || answer->timed_out) return core::fail("O driver de vídeo não expôs telemetria via WMI");
  if (!is_utf8(answer->stdout_bytes)) return core::fail("A resposta do driver não é texto válido");
  auto document = core::parse_json(core::trim(answer->stdout_bytes));
  if (!document) return core::fail("O driver não retornou dados de vídeo");
  return management_readings_from_json(*document);
}

std::vector<std::string> nvidia_smi_install_paths(const std::string& system_folder, const std::string& program_files) {
  std::vector<std::string> paths;
  // An empty folder is left out because the path would then begin with a backslash and point to
  // the root of the current drive. With both empty, the list is empty.
  if (!system_folder.empty()) paths.push_back(system_folder + "\\nvidia-smi.exe");
  if (!program_files.empty()) paths.push_back(program_files + "\\NVIDIA Corporation\\NVSMI\\nvidia-smi.exe");
  return paths;
}

core::HiddenCommand nvidia_smi_command() {
  // Asks for one line per adapter with index, name and temperature separated by commas, without a
  // heading line or units.
  return core::hidden_command(nvidia_smi_program(),
                              {"--query-gpu=index,name,temperature.gpu", "--format=csv,noheader,nounits"});
}

std::optional<std::string> read_nvidia_smi_answer(const core::Result<core::ChildOutput>& answer) {
  if (!answer || !answer->succeeded() || answer->timed_out || answer->output_cut) return std::nullopt;
  // The tool did answer, so the result is an empty text; nothing at all is returned only when
  // there was no full answer.
  if (!is_utf8(answer->stdout_bytes)) return std::string();
  return answer->stdout_bytes;
}

std::optional<std::string> nvidia_smi_temperatures(core::AbsentTools& absent) {
  // The same `absent` must be passed on each call, since it is what remembers a failed start. The
  // current search path goes with it because that memory holds for one path only.
  return read_nvidia_smi_answer(absent.run(nvidia_smi_command(), core::current_search_path(), run_hardware_tool));
}

core::HiddenCommand physical_disk_script_command() { return powershell_command(kPhysicalDiskScript); }

PhysicalDiskRecord physical_disk_record_from_json(const core::Json& value) {
  PhysicalDiskRecord disk;
  if (!value.is_object()) return disk;
  // A negative or fractional index, or one that is no number, leaves the field unset.
  if (auto it = value.find("index");
      it != value.end() && (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)))
    disk.index = static_cast<std::uint32_t>(it->get<std::uint64_t>() & 0xFFFFFFFFu);
  // An empty text is kept as a value here: the script's casts turn a missing property into "", so
  // these fields can be set and still say nothing.
  disk.model = text_at(value, "model");
  disk.media_type = text_at(value, "mediaType");
  disk.bus_type = text_at(value, "busType");
  // An unsigned 0 is kept as a size of 0, while a signed number has to be positive. Any other
  // value leaves the size unset.
  if (auto it = value.find("sizeBytes"); it != value.end() && it->is_number_unsigned())
    disk.size_bytes = it->get<std::uint64_t>();
  else if (it != value.end() && it->is_number_integer() && it->get<std::int64_t>() > 0)
    disk.size_bytes = static_cast<std::uint64_t>(it->get<std::int64_t>());
  disk.health = text_at(value, "health");
  disk.temperature_celsius = number_at(value, "temperatureCelsius");
  return disk;
}

core::Result<std::vector<PhysicalDiskRecord>> read_physical_disk_script_answer(
    const core::Result<core::ChildOutput>& answer) {
  if (!answer) return core::fail("PowerShell não está disponível");
  if (!answer->succeeded() || answer->timed_out)
    return core::fail("O Windows não retornou o inventário de discos físicos");
  if (!is_utf8(answer->stdout_bytes)) return core::fail("A resposta de armazenamento não é texto válido");
  const auto text = core::trim(answer->stdout_bytes);
  std::vector<PhysicalDiskRecord> disks;
  // A script that ran well and printed nothing means no disks, so this is a success; it has to
  // come before parsing, where text that is not JSON is a failure.
  if (text.empty()) return disks;
  auto document = core::parse_json(text);
  if (!document) return core::fail("O inventário de discos não pôde ser interpretado");
  // Each array element gives a record, even one that is no object and so has nothing set. A single
  // object counts as one disk, and any other JSON value gives an empty list.
  if (document->is_array())
    for (const auto& element : *document) disks.push_back(physical_disk_record_from_json(element));
  else if (document->is_object())
    disks.push_back(physical_disk_record_from_json(*document));
  return disks;
}

}  // namespace ondra::platform
