#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ondra::core {

using Instant = std::chrono::steady_clock::time_point;

// Whole Unix milliseconds from a Windows file time (100-ns units since 1601); 0 before 1970.
std::uint64_t unix_ms_from_file_time(std::uint64_t file_time);

// The current wall-clock time through the file-time formula, so every `...AtUnixMs` key and
// every audit timestamp rounds the same way.
std::uint64_t now_unix_ms();

inline Instant monotonic_now() { return std::chrono::steady_clock::now(); }

// Whole milliseconds from `start` to `now`, remainder dropped; 0 if `now` is earlier.
std::uint64_t elapsed_ms_between(Instant start, Instant now);
inline std::uint64_t elapsed_ms(Instant start) { return elapsed_ms_between(start, monotonic_now()); }

struct Rfc3339Instant {
  std::int64_t unix_seconds = 0;
  std::int64_t nanoseconds = 0;  // the fraction, 0 to 999,999,999
};

// An RFC 3339 date and time with its zone offset ("Z" or ±hh:mm; "T", "t" or a space between
// date and time; an optional fraction of a second). The text must be exactly that (no
// surrounding blanks); nothing for any other text or an impossible date.
std::optional<Rfc3339Instant> parse_rfc3339(std::string_view text);
// The same instant as Unix milliseconds, rounded down.
std::optional<std::int64_t> parse_rfc3339_unix_ms(std::string_view text);

}  // namespace ondra::core
