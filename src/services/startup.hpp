#pragma once
// The program's own autostart entry: one value under the current user's Run key that starts
// the executable minimized to the tray, switched on and off through its StartupApproved value
// the way Windows' own start-up manager does. Every registry access is a hidden reg.exe run.
//
// Also the StartupApproved value format, which the start-up inventory reads and its switch
// writes for other entries: 12 bytes, the first even for switched on and odd for switched off,
// bytes 4 to 11 the moment of switching off as a little-endian FILETIME.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace ondra::services {

inline constexpr std::string_view kOwnStartupName = "Ondra";
inline constexpr std::string_view kUserRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kUserStartupApprovedKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view kMinimizedToTrayFlag = "--minimized-to-tray";

struct StartupRegistration {
  bool enabled = false;
  std::optional<std::string> command;  // reg.exe's whole answer to the query of the Run value
};

constexpr auto record_table(const StartupRegistration*) {
  using R = StartupRegistration;
  return core::record<R>("StartupRegistration", core::field("enabled", &R::enabled),
                         core::field("command", &R::command));
}
using core::to_json;

using StartupApprovedValue = std::array<std::uint8_t, 12>;

// The value for a state; a switched-off value carries `file_time` rounded down to a whole
// second (0 stands for a clock before 1970).
StartupApprovedValue startup_approved_value(bool enabled, std::uint64_t file_time);

// Two upper-case hexadecimal digits per byte, in byte order.
std::string bytes_to_hex_upper(std::span<const std::uint8_t> bytes);

// The reading rule over a value's data as reg.exe prints it: switched off exactly when its
// first two characters are one hexadecimal byte and that byte is odd.
bool startup_data_enabled(std::string_view data);

// The state that reg.exe's answer to a StartupApproved query shows: its first white-space
// separated token that begins with two hexadecimal digits is the data; none counts as on.
bool startup_query_enabled(std::string_view output);

// The system time as a FILETIME, or why it cannot be one (a clock before 1970).
core::Result<std::uint64_t> system_file_time();

// Runs a Windows tool hidden, bounded by `deadline`, so a tool that hangs costs its answer,
// not a thread for ever. A run cut off at its deadline fails
// like one that could not start, with a text saying so.
core::Result<core::ChildOutput> run_startup_tool(const std::string& program, std::vector<std::string> args,
                                                 std::chrono::milliseconds deadline);

inline constexpr std::chrono::milliseconds kRegDeadline = std::chrono::seconds(10);
// How often a running tool is checked for its end.
inline constexpr std::chrono::milliseconds kStartupToolPoll{20};

// What the autostart needs of the machine besides reg.exe; tests give a fixed clock and path.
struct StartupHost {
  std::function<core::Result<std::uint64_t>()> file_time_now;
  std::function<core::Result<std::string>()> executable_path;
};

StartupHost this_machine_startup_host();

// Writes the program's StartupApproved value for the state; a Portuguese error text on failure.
core::Status write_startup_approved(bool enabled, const StartupHost& host);

// Reading never fails: no Run value means not registered, an unreadable switch means on.
StartupRegistration query_startup_registration();

// Switching on rewrites the Run value with the running executable, then its switch; switching
// off only writes the switch. The start-up inventory's cache is emptied after a change. Answers
// the registration read back.
core::Result<StartupRegistration> apply_startup_registration(bool enabled,
                                                             const StartupHost& host = this_machine_startup_host());

}  // namespace ondra::services
