#include "core/time.hpp"

#include <gtest/gtest.h>

namespace ondra::core {
namespace {

constexpr std::uint64_t kEpoch = 116'444'736'000'000'000ULL;

TEST(UnixMsFromFileTime, FollowsTheFileTimeFormula) {
  struct Case {
    std::uint64_t file_time;
    std::uint64_t expected;
  } cases[] = {
      {0, 0},
      {kEpoch - 1, 0},  // before 1970
      {kEpoch, 0},
      {kEpoch + 9'999, 0},  // under one millisecond
      {kEpoch + 10'000, 1},
      {kEpoch + 10'000'000, 1'000},
      {kEpoch + 12'345'678, 1'234},             // 1 s + 2,345,678 units → 1000 + 234
      {kEpoch + 17'000'000'000'000'000ULL, 1'700'000'000'000},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_ms_from_file_time(c.file_time), c.expected) << c.file_time;
}

TEST(NowUnixMs, IsAfter2020) { EXPECT_GT(now_unix_ms(), 1'577'836'800'000ULL); }

TEST(ElapsedMs, DropsTheRemainderAndNeverGoesNegative) {
  const Instant start = monotonic_now();
  EXPECT_EQ(elapsed_ms_between(start, start + std::chrono::microseconds(1'999)), 1u);
  EXPECT_EQ(elapsed_ms_between(start, start + std::chrono::seconds(2)), 2'000u);
  EXPECT_EQ(elapsed_ms_between(start, start - std::chrono::milliseconds(5)), 0u);
}

}  // namespace
}  // namespace ondra::core
