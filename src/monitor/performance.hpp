#pragma once
// The graphics and temperature details: which graphics adapter the machine has and how warm
// its parts are. One probe gathers them on every call, with no cache; every part is a
// MeasuredValue, so the probe never fails as a whole. The tray's temperature tooltip runs the
// same probe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/numbers.hpp"
#include "core/record.hpp"
#include "platform/hardware_readings.hpp"

namespace ondra::monitor {

struct ThermalSensor {
  std::string id;  // not guaranteed unique
  std::string label;
  double celsius = 0;  // one decimal, 0 to 150
  std::string source;  // "nvidia-smi", "LibreHardwareMonitor", "OpenHardwareMonitor", "ACPI" or "WMI"
};
constexpr auto record_table(const ThermalSensor*) {
  using R = ThermalSensor;
  return core::record<R>("ThermalSensor", core::field("id", &R::id), core::field("label", &R::label),
                         core::field("celsius", &R::celsius), core::field("source", &R::source));
}

struct PerformanceDetails {
  core::MeasuredValue<std::string> gpu;
  core::MeasuredValue<std::uint64_t> vram_bytes;
  core::MeasuredValue<double> temperature_celsius;
  std::vector<ThermalSensor> thermal_sensors;  // at most 16
};
constexpr auto record_table(const PerformanceDetails*) {
  using R = PerformanceDetails;
  return core::record<R>("PerformanceDetails", core::field("gpu", &R::gpu), core::field("vramBytes", &R::vram_bytes),
                         core::field("temperatureCelsius", &R::temperature_celsius),
                         core::field("thermalSensors", &R::thermal_sensors));
}
using core::to_json;

inline constexpr std::size_t kMaxThermalSensors = 16;

// Runs the management query and nvidia-smi anew and builds the details. Blocking.
PerformanceDetails probe_gpu_thermal(platform::HardwareReadings& hardware);
PerformanceDetails probe_gpu_thermal();

// Every part unavailable for `reason`, no sensors.
PerformanceDetails unavailable_performance_details(std::string_view reason);

// The identifier part of a sensor name: lower-cased, every run of characters other than ASCII
// letters and digits one "-", "sensor" when nothing is left.
std::string sensor_slug(std::string_view text);

// nvidia-smi's "index, name, temperature" lines as sensors, unusable lines skipped.
std::vector<ThermalSensor> nvidia_sensors_from_output(std::string_view output);

// The details from the two sources' answers.
PerformanceDetails assemble_performance_details(const core::Result<platform::ManagementReadings>& management,
                                                const std::vector<ThermalSensor>& nvidia_sensors);

}  // namespace ondra::monitor
