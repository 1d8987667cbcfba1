#include "core/time.hpp"

namespace ondra::core {

namespace {
constexpr std::uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000ULL;
constexpr std::uint64_t kFileTimeUnitsPerSecond = 10'000'000ULL;
}  // namespace

std::uint64_t unix_ms_from_file_time(std::uint64_t file_time) {
  if (file_time < kUnixEpochAsFileTime) return 0;
  const std::uint64_t since_epoch = file_time - kUnixEpochAsFileTime;
  return since_epoch / kFileTimeUnitsPerSecond * 1000 + (since_epoch % kFileTimeUnitsPerSecond) / 10'000;
}

std::uint64_t now_unix_ms() {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 reads as a negative offset, which the formula turns into 0.
  const long long units = since_epoch / 100;
  const std::uint64_t file_time =
      units < 0 && static_cast<std::uint64_t>(-units) > kUnixEpochAsFileTime
          ? 0
          : static_cast<std::uint64_t>(static_cast<long long>(kUnixEpochAsFileTime) + units);
  return unix_ms_from_file_time(file_time);
}

std::uint64_t elapsed_ms_between(Instant start, Instant now) {
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace ondra::core
