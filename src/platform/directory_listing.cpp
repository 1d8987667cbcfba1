/*
 * Converts Unix time to Windows file time by shifting the epoch.
 */
#include "platform/directory_listing.hpp"

namespace ondra::platform {

namespace {

constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

}  // namespace

std::uint64_t file_time_from_unix(std::int64_t seconds, std::int64_t nanoseconds) {
  const std::int64_t since_1601 = seconds + kSecondsFrom1601To1970;
  if (since_1601 < 0) return 0;
  // 0 s and 250 ns give 116444736000000002, the remainder below 100 ns being dropped.
  return static_cast<std::uint64_t>(since_1601) * 10'000'000ULL + static_cast<std::uint64_t>(nanoseconds / 100);
}

}  // namespace ondra::platform
