/*
 * Checks the conversions to Unix time and the measuring of elapsed time. File times and RFC 3339
 * texts are compared with fixed results, while the clock tests assert only what holds on any run.
 * Remainders are dropped, and an unusable date text gives an empty optional instead of a guessed
 * instant.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace ondra::core {
namespace {

// The file time of 1970-01-01 UTC, counted in units of 100 ns; 10,000 units make one millisecond.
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
      {kEpoch + 12'345'678, 1'234},  // 1 s + 2,345,678 units → 1000 + 234
      {kEpoch + 17'000'000'000'000'000ULL, 1'700'000'000'000},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_ms_from_file_time(c.file_time), c.expected) << c.file_time;
}

// The bound is the start of 2020 in milliseconds, so a clock answering in seconds would fail as
// well.
TEST(NowUnixMs, IsAfter2020) { EXPECT_GT(now_unix_ms(), 1'577'836'800'000ULL); }

TEST(ElapsedMs, DropsTheRemainderAndNeverGoesNegative) {
  const Instant start = monotonic_now();
  EXPECT_EQ(elapsed_ms_between(start, start + std::chrono::microseconds(1'999)), 1u);
  EXPECT_EQ(elapsed_ms_between(start, start + std::chrono::seconds(2)), 2'000u);
  // An end before the start gives 0; the unsigned result would otherwise wrap to a huge number.
  EXPECT_EQ(elapsed_ms_between(start, start - std::chrono::milliseconds(5)), 0u);
}

TEST(Rfc3339, ZonesFractionsAndSeparators) {
  // 12:20:30+02:00 and 07:20:30-03:00 are both 10:20:30 UTC, hence the equal results. A zone is
  // required, and a decimal point needs at least one digit after it.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-05-01T10:20:30.1234567Z", 1'714'558'830'123},
      {"2024-05-01 12:20:30+02:00", 1'714'558'830'000},
      {"2024-05-01t07:20:30-03:00", 1'714'558'830'000},
      {"1969-12-31T23:59:59.5Z", -500},
      {"2024-02-29T00:00:00Z", 1'709'164'800'000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-05-01T10:20:30", std::nullopt},
      {"2024-05-01T10:20:30.Z", std::nullopt},
      {"2024-05-01T25:00:00Z", std::nullopt},
      {"2024-5-01T10:20:30Z", std::nullopt},
      {"2024-05-01T10:20:30Zjunk", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_rfc3339_unix_ms(text), expected) << text;
}

TEST(Rfc3339, KeepsTheFractionToTheNanosecond) {
  // Twelve fraction digits go in and the first nine are kept. The year 2000 is a leap year because
  // 400 divides it; 1900 is not.
  const auto instant = parse_rfc3339("2000-02-29T12:34:56.123456789123Z");
  ASSERT_TRUE(instant.has_value());
  EXPECT_EQ(instant->unix_seconds, 951827696);
  EXPECT_EQ(instant->nanoseconds, 123456789);
  EXPECT_FALSE(parse_rfc3339(" 2000-02-29T12:34:56Z").has_value());
  EXPECT_FALSE(parse_rfc3339("1900-02-29T00:00:00Z").has_value());
}

}  // namespace
}  // namespace ondra::core
