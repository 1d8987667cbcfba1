/*
 * Clamps integer arithmetic and double conversions to the type's range. The arithmetic detects
 * overflow with compiler builtins, then picks the range's end from the operands, since the wrapped
 * result has lost the true sign. The conversions compare before they cast, because casting an
 * out-of-range double is undefined.
 */
#include "core/numbers.hpp"

#include <cmath>
#include <limits>

namespace ondra::core {

namespace {

using Signed = std::numeric_limits<std::int64_t>;
using Unsigned = std::numeric_limits<std::uint64_t>;

// 2^63 and 2^64, the first doubles beyond each type's range.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// The end of the range that an overflowing signed result lies beyond: the sign of the true
// result, known from the operands.
std::int64_t signed_end(bool positive) { return positive ? Signed::max() : Signed::min(); }

}  // namespace

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // Only operands of the same sign can overflow, so b's sign is the true sum's.
  return __builtin_add_overflow(a, b, &sum) ? signed_end(b > 0) : sum;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  // 0 minus the minimum is truly 2^63: b < 0 picks the maximum.
  return __builtin_sub_overflow(a, b, &difference) ? signed_end(b < 0) : difference;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  // Neither operand is zero on overflow, so equal signs mean a positive product: minimum times -1
  // gives the maximum.
  return __builtin_mul_overflow(a, b, &product) ? signed_end((a < 0) == (b < 0)) : product;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? Unsigned::max() : sum;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? Unsigned::max() : product;
}

std::int64_t saturating_i64(double value) {
  if (std::isnan(value)) return 0;
  // The maximum, 2^63 - 1, has no exact double, so the test is >= 2^63.
  if (value >= kTwoTo63) return Signed::max();
  if (value <= -kTwoTo63) return Signed::min();
  return static_cast<std::int64_t>(value);
}

std::uint64_t saturating_u64(double value) {
  if (std::isnan(value) || value <= 0.0) return 0;
  if (value >= kTwoTo64) return Unsigned::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace ondra::core
