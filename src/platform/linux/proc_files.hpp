#pragma once
// Reading this machine's /proc: the files that the monitor reads on every overview call and
// the process table they give.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine_readings.hpp"

namespace ondra::platform::linux_proc {

// The /proc files read here are small and read on every overview call: one read(2) each,
// without stream set-up.
std::optional<std::string> read_small_file(const std::string& path);

std::vector<std::string_view> split_fields(std::string_view text);

// The whole text as one decimal number, or none.
template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Kernel clock ticks in 100-ns units.
std::uint64_t ticks_to_file_time_units(std::uint64_t ticks);

// The fields of /proc/<pid>/stat that the monitor uses.
struct ProcStat {
  std::uint32_t id = 0;
  std::string command;  // at most 15 bytes
  char state = '?';
  std::uint32_t parent_id = 0;
  unsigned long flags = 0;
  std::uint64_t cpu_ticks = 0;  // user plus system
  std::uint64_t start_ticks = 0;
  std::uint64_t resident_pages = 0;
};

std::optional<ProcStat> read_proc_stat(std::uint32_t id);

// Exited but not reaped yet: no longer running.
bool has_exited(const ProcStat& stat);

// The process name as the user knows it: the executable's file name, or the kernel's short
// command name when the executable cannot be read (another user's process) or has no name.
std::string process_name(const ProcStat& stat);
// The same, read once per process (its id, start time and command) and then remembered.
std::string cached_process_name(const ProcStat& stat);

// Every running program, kernel threads left out.
std::vector<ListedProcess> list_processes();

}  // namespace ondra::platform::linux_proc
