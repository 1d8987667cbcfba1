/*
 * Reads credential expiries into Unix milliseconds and picks which of several logins to use. Both
 * the choice and the expiry test share one grace period, so a token about to lapse already counts
 * as expired.
 */
#include "usage/probes/local_credential.hpp"

#include <algorithm>
#include <cmath>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "usage/probe_toolkit.hpp"

namespace ondra::usage {

namespace {
constexpr std::int64_t kExpiryGraceMs = 30'000;
}

std::optional<std::int64_t> expiry_unix_ms_from_json(const core::Json& value) {
  if (auto number = json_loose_number(value); number && std::isfinite(*number)) {
    // The size tells the unit: 1,700,000,000 is taken as seconds and multiplied by 1000, while
    // 1,700,000,000,000 is kept as milliseconds.
    const double ms = std::fabs(*number) > 1e10 ? *number : *number * 1000.0;
    return core::saturating_i64(ms);
  }
  if (!value.is_string()) return std::nullopt;
  auto instant = core::parse_rfc3339(core::trim(value.get_ref<const std::string&>()));
  if (!instant) return std::nullopt;
  return core::saturating_add(core::saturating_mul(instant->unix_seconds, std::int64_t{1000}),
                              std::int64_t{instant->nanoseconds / 1'000'000});
}

bool expires_within_grace(const LocalCredential& credential, std::int64_t now_unix_ms) {
  // An unknown expiry never counts as expired, and one exactly 30 s ahead does.
  return credential.expiry_unix_ms && *credential.expiry_unix_ms <= core::saturating_add(now_unix_ms, kExpiryGraceMs);
}

std::optional<LocalCredential> choose_local_credential(const std::vector<LocalCredential>& candidates,
                                                       std::int64_t now_unix_ms) {
  // Candidate order is preference: an earlier usable login wins over a later one that lasts
  // longer.
  for (const auto& candidate : candidates)
    if (!expires_within_grace(candidate, now_unix_ms)) return candidate;
  if (candidates.empty()) return std::nullopt;
  std::vector<LocalCredential> sorted = candidates;
  // Every candidate left here has an expiry, since one without would have been returned above.
  std::stable_sort(sorted.begin(), sorted.end(), [](const LocalCredential& a, const LocalCredential& b) {
    return a.expiry_unix_ms.value_or(0) < b.expiry_unix_ms.value_or(0);
  });
  return sorted.back();
}

}  // namespace ondra::usage
