#pragma once
// The Windows tools behind the hardware readings: the two PowerShell scripts over the
// management classes and the storage module, and nvidia-smi. Their command lines and how
// their answers read are portable, so they are tested here on recorded answers; the Windows
// machine reads its hardware through them. Every run has a deadline: a hung tool costs its
// own readings, never the whole snapshot.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/absent_tools.hpp"
#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/hardware_readings.hpp"

namespace ondra::platform {

inline constexpr std::chrono::milliseconds kHardwareToolDeadline{20'000};

// The adapter and temperature script, run by powershell.exe.
core::HiddenCommand management_script_command();
// The failure texts follow the order in which they are checked: not started, exit code
// (a run past its deadline counts as a failed exit), not UTF-8, not JSON.
core::Result<ManagementReadings> read_management_script_answer(const core::Result<core::ChildOutput>& answer);
// The tolerant reader of the script's document: a key missing or of another type is absent,
// a single object where a list is expected is a list of one.
ManagementReadings management_readings_from_json(const core::Json& document);

// Where NVIDIA's drivers install nvidia-smi.exe, in the order they are looked in: the system
// folder (drivers since 2019), then its own folder in Program Files (older drivers).
std::vector<std::string> nvidia_smi_install_paths(const std::string& system_folder, const std::string& program_files);

// nvidia-smi as this machine starts it. On Windows its full path: the first of its install
// paths that exists, or the first one when none does (whose start then fails as a missing
// file), never a bare name that Windows would look for in the current folder first. On Linux
// its name, found in PATH's absolute folders.
std::string nvidia_smi_program();

core::HiddenCommand nvidia_smi_command();
// Nothing when the tool did not answer in full: it could not start, failed, ran past its
// deadline, or printed past its cap (whose last line would be cut anywhere).
std::optional<std::string> read_nvidia_smi_answer(const core::Result<core::ChildOutput>& answer);

// How long a hardware tool that could not be started (nvidia-smi without NVIDIA's driver) is
// not tried again on the same search path. Longer than the start-up inventory's minute: the
// tray's tooltip reads the temperatures every minute, and a miss remembered for exactly that
// long is a few milliseconds too old at the next reading, so it would spare nothing; and a
// graphics driver is not installed every few minutes.
inline constexpr std::chrono::milliseconds kAbsentHardwareToolMemory = std::chrono::minutes(5);

// nvidia-smi's temperature answer (as read_nvidia_smi_answer), unless `absent` knows it could
// not be started on the current search path: then nothing, without a try.
std::optional<std::string> nvidia_smi_temperatures(core::AbsentTools& absent);

// The physical-disk script, run by powershell.exe.
core::HiddenCommand physical_disk_script_command();
core::Result<std::vector<PhysicalDiskRecord>> read_physical_disk_script_answer(
    const core::Result<core::ChildOutput>& answer);
// One record of the script; a value that is not an object gives a record with nothing set.
PhysicalDiskRecord physical_disk_record_from_json(const core::Json& value);

// Runs a hardware tool with the shared deadline.
core::Result<core::ChildOutput> run_hardware_tool(const core::HiddenCommand& command);

}  // namespace ondra::platform
