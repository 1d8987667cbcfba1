#pragma once
// Small numeric helpers shared by the collectors.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "core/record.hpp"

namespace ondra::core {

// Multiply by 10, round half away from zero, divide by 10.
inline double round_one_decimal(double value) { return std::round(value * 10.0) / 10.0; }

inline constexpr double kBytesPerGb = 1024.0 * 1024.0 * 1024.0;
inline double bytes_to_gb_rounded(std::uint64_t bytes) {
  return round_one_decimal(static_cast<double>(bytes) / kBytesPerGb);
}

// Numbers from outside (a provider's answer, a tool's output, a file) become integers and
// meet our arithmetic only through these: a result beyond the type's range stands at the
// range's end instead of wrapping, so a reset 1e300 seconds ahead is simply far in the future
// and a size that overflows a sum is the largest size.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);
std::int64_t saturating_mul(std::int64_t a, std::int64_t b);
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

// A floating-point value truncated toward zero into the type's range; NaN gives 0.
std::int64_t saturating_i64(double value);
std::uint64_t saturating_u64(double value);

// A reading that may fail: exactly one of the two is non-null, both keys always written.
template <class T>
struct MeasuredValue {
  std::optional<T> value;
  std::optional<std::string> unavailable_reason;

  static MeasuredValue of(T v) { return {std::move(v), std::nullopt}; }
  static MeasuredValue unavailable(std::string reason) { return {std::nullopt, std::move(reason)}; }
};

// The schema is the table over `TypeParameter`: its value reads "T | null". A float value is
// written as its shortest f32 form, like every float member.
template <class T>
constexpr auto record_table(const MeasuredValue<T>*) {
  using R = MeasuredValue<T>;
  return generic_record<R>("MeasuredValue", "T", field("value", &R::value),
                           field("unavailableReason", &R::unavailable_reason));
}

}  // namespace ondra::core
