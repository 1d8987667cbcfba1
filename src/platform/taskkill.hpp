#pragma once
// taskkill.exe, through which Windows ends processes: its command line and how its answer
// reads. Portable, so that it is tested here on recorded answers; the Windows machine ends
// processes through it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/os/console_code_page.hpp"
#include "core/result.hpp"
#include "platform/machine_readings.hpp"

namespace ondra::platform {

// "/F" first when forced, then "/PID" and the id once per process, in the order given.
std::vector<std::string> taskkill_arguments(const std::vector<std::uint32_t>& ids, bool force);

// True when taskkill.exe's error output says the processes can only be ended by force. The
// output is read as core::tool_output_text reads it: UTF-8 when valid, else `code_page`.
bool needs_forced_termination(std::string_view error_output, unsigned code_page = core::os::console_oem_code_page());

// Only the exit code and the error output decide; standard output is never read.
EndOutcome read_taskkill_answer(const core::ChildOutput& output,
                                unsigned code_page = core::os::console_oem_code_page());

// How long one taskkill.exe run may take: it asks the processes to end and does not wait for
// them, so a run that takes longer has hung.
inline constexpr std::chrono::milliseconds kTaskkillDeadline{15'000};

using ToolRunner = std::function<core::Result<core::ChildOutput>(const core::HiddenCommand&, const ToolBounds&)>;

// Ends the processes with one taskkill.exe run through `run`, within kTaskkillDeadline; one
// that outlives it is killed and reads as a refusal.
core::Result<EndOutcome> end_processes_with_taskkill(const std::vector<std::uint32_t>& ids, bool force,
                                                     const ToolRunner& run);

}  // namespace ondra::platform
