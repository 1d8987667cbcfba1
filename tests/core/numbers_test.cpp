// The saturating conversions that every number read from outside goes through.
#include "core/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ondra::core {
namespace {

// The two ends are not symmetric: kMin lies one step further from zero than kMax, so negating kMin
// does not fit while negating kMax does.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();

TEST(SaturatingNumbers, SignedArithmeticStandsAtTheEndOfTheRange) {
  struct Case {
    // Storing the functions under this pointer type picks their signed 64-bit form; the next test
    // reaches the unsigned form through its argument types.
    std::int64_t (*operation)(std::int64_t, std::int64_t);
    std::int64_t a;
    std::int64_t b;
    std::int64_t expected;
  };
  // Only results outside the range are clamped. kMax + kMin is exactly -1 and 0 - kMax is exactly
  // -kMax, so both come back unchanged, while kMin * -1 would be one more than kMax and stops
  // there.
  const Case cases[] = {
      {saturating_add, 1'800'000'000, kMax, kMax},
      {saturating_add, -5, kMin, kMin},
      {saturating_add, 2, 3, 5},
      {saturating_add, kMax, kMin, -1},
      {saturating_sub, kMin, 1, kMin},
      {saturating_sub, 10, kMin, kMax},
      {saturating_sub, 0, kMax, -kMax},
      {saturating_mul, kMax / 2, 1000, kMax},
      {saturating_mul, kMin, -1, kMax},
      {saturating_mul, kMax, -2, kMin},
      {saturating_mul, -1'000, 1'000, -1'000'000},
  };
  for (const Case& c : cases) EXPECT_EQ(c.operation(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(SaturatingNumbers, UnsignedArithmeticStandsAtItsLargestValue) {
  EXPECT_EQ(saturating_add(kUMax - 1, std::uint64_t{2}), kUMax);
  EXPECT_EQ(saturating_add(std::uint64_t{2}, std::uint64_t{3}), 5u);
  // A third of the range times four is about 4/3 of it, so the product stops at kUMax.
  EXPECT_EQ(saturating_mul(kUMax / 3, std::uint64_t{4}), kUMax);
  EXPECT_EQ(saturating_mul(std::uint64_t{0}, kUMax), 0u);
}

TEST(SaturatingNumbers, FloatingPointValuesTruncateIntoTheRange) {
  struct Case {
    double value;
    std::int64_t as_signed;
    std::uint64_t as_unsigned;
  };
  // 9223372036854775808.0 is 2^63, one past kMax but still exact as unsigned;
  // 18446744073709551616.0 is 2^64, one past kUMax. A plain cast of such out-of-range values, or
  // of NaN, is undefined behaviour in C++.
  const Case cases[] = {
      {1e300, kMax, kUMax},
      {9.3e18, kMax, 9'300'000'000'000'000'000u},
      {9223372036854775808.0, kMax, 9'223'372'036'854'775'808u},
      {18446744073709551616.0, kMax, kUMax},
      {-1e300, kMin, 0},
      {-2.9, -2, 0},
      {2.9, 2, 2},
      {std::numeric_limits<double>::infinity(), kMax, kUMax},
      {-std::numeric_limits<double>::infinity(), kMin, 0},
      {std::nan(""), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saturating_i64(c.value), c.as_signed) << c.value;
    EXPECT_EQ(saturating_u64(c.value), c.as_unsigned) << c.value;
  }
}

}  // namespace
}  // namespace ondra::core
