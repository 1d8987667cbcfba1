/*
 * Turns one Codex rate-limit answer, in any of several key spellings, into an available usage
 * entry. parse_codex_rate_limits picks the object holding the limits, reads its two main windows
 * and then those of the per-limit map, and gives up when no window could be read. Each window goes
 * through parse_codex_window, which needs a used percentage and judges the reset against the
 * caller's times. Plan, credits and reset credits are extras: a missing one leaves its field empty
 * and does not reject the answer.
 */
#include "usage/probes/codex_rate_limits.hpp"

#include <cmath>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "usage/probe_toolkit.hpp"

namespace ondra::usage {

using core::Json;

namespace {

const Json* first_window(const Json& limits) {
  return first_member(limits, {"primary", "primary_window", "primaryWindow"});
}

const Json* second_window(const Json& limits) {
  return first_member(limits, {"secondary", "secondary_window", "secondaryWindow"});
}

// Missing, non-numeric, infinite and NaN values all become nothing here, so the clamping and
// rounding done by the callers only meets real numbers.
std::optional<double> finite_value(const Json* value) {
  if (!value) return std::nullopt;
  auto number = json_loose_number(*value);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

// Gives the reset in Unix seconds. An absolute time wins, and the relative keys are consulted only
// when none parses. An answer given at 1,000,000 ms with a reset after 90 seconds yields 1000 + 90
// = 1090.
std::optional<std::int64_t> reset_time(const Json& window, const CodexAnswerTimes& times) {
  if (auto absolute =
          parse_reset_time(first_member(window, {"resets_at", "resetsAt", "reset_at", "resetAt"}), times.now_unix_ms))
    return absolute;
  auto relative = finite_value(
      first_member(window, {"reset_after_seconds", "resetAfterSeconds", "resets_in_seconds", "resetsInSeconds"}));
  if (!relative) return std::nullopt;
  // The earlier of the two times is the base, so an answer stamped ahead of the clock cannot push
  // its reset further into the future.
  const std::int64_t from_ms = std::min(times.answered_at_unix_ms, times.now_unix_ms);
  // A negative delay counts as zero, which puts the reset at the base time itself.
  return core::saturating_add(from_ms / 1000, core::saturating_i64(std::max(*relative, 0.0)));
}

std::uint64_t rounded_minutes(double value) { return core::saturating_u64(std::round(std::max(value, 0.0))); }

// Zero stands for unknown: a minutes value that is missing, negative or rounds to zero falls
// through to the seconds keys. For example 18000 seconds gives 300 minutes, while 20 seconds
// rounds to 0 and leaves the length empty.
std::optional<std::uint64_t> window_minutes(const Json& window) {
  std::uint64_t minutes = 0;
  if (auto value = finite_value(
          first_member(window, {"window_minutes", "windowMinutes", "window_duration_mins", "windowDurationMins"})))
    minutes = rounded_minutes(*value);
  if (minutes == 0)
    if (auto seconds = finite_value(
            first_member(window, {"limit_window_seconds", "limitWindowSeconds", "window_seconds", "windowSeconds"})))
      minutes = rounded_minutes(std::max(*seconds, 0.0) / 60.0);
  if (minutes == 0) return std::nullopt;
  return minutes;
}

void append_window(std::vector<QuotaWindow>& windows, std::optional<QuotaWindow> window) {
  if (window) windows.push_back(std::move(*window));
}

// An explicit false flag means a balance of zero, whatever the balance member says. Without that
// flag, a missing or negative balance is unknown, not zero.
std::optional<double> credits_remaining(const Json* credits) {
  if (!credits || !credits->is_object()) return std::nullopt;
  const Json* flag = first_member(*credits, {"has_credits", "hasCredits"});
  if (flag && flag->is_boolean() && !flag->get<bool>()) return 0.0;
  auto balance = finite_value(first_member(*credits, {"balance"}));
  if (!balance || *balance < 0) return std::nullopt;
  return balance;
}

// The answer's own member comes before the one inside the limits. The count must be a non-negative
// JSON integer; text or a fraction gives nothing.
std::optional<std::uint64_t> reset_credits(const Json& answer, const Json* limits) {
  const Json* holder = first_member(answer, {"rate_limit_reset_credits", "rateLimitResetCredits"});
  if (!holder && limits) holder = first_member(*limits, {"rate_limit_reset_credits", "rateLimitResetCredits"});
  if (!holder || !holder->is_object()) return std::nullopt;
  const Json* count = first_member(*holder, {"available_count", "availableCount"});
  if (!count || !count->is_number_unsigned()) return std::nullopt;
  return count->get<std::uint64_t>();
}

bool is_codex_limit(std::string_view key) { return core::to_lower_ascii(key) == "codex"; }

}  // namespace

// Without a readable used percentage there is no window at all, whereas an unknown reset or length
// only leaves that field empty.
std::optional<QuotaWindow> parse_codex_window(std::string_view id, std::string_view label, const Json* value,
                                              const CodexAnswerTimes& times) {
  if (!value || !value->is_object()) return std::nullopt;
  auto used = finite_value(first_member(*value, {"used_percent", "usedPercent"}));
  if (!used) return std::nullopt;
  const double share = clamp_percent(*used);
  QuotaWindow window;
  window.id = id;
  window.label = label;
  window.resets_at_unix_seconds = reset_time(*value, times);
  // Once the reset has passed, the reported share belongs to the previous cycle. A window reported
  // at 80 percent then reads as 0 used and 100 remaining, with the passed reset time still kept.
  if (window.resets_at_unix_seconds && reset_has_passed(*window.resets_at_unix_seconds, times.now_unix_ms)) {
    window.used_percent = 0.0;
    window.remaining_percent = 100.0;
    window.reset_description = std::string(kCycleRenewed);
  } else {
    window.used_percent = share;
    window.remaining_percent = clamp_percent(100.0 - share);
  }
  window.window_minutes = window_minutes(*value);
  return window;
}

std::optional<ProviderUsage> parse_codex_rate_limits(const Json& answer, std::string_view source,
                                                     const CodexAnswerTimes& times) {
  const Json* limits = first_member(answer, {"rate_limits", "rateLimits", "rate_limit", "rateLimit"});
  // An answer without a wrapping member is read as the limits object itself.
  if (!limits) limits = &answer;
  std::vector<QuotaWindow> windows;
  append_window(windows, parse_codex_window("session", "Sessão", first_window(*limits), times));
  append_window(windows, parse_codex_window("weekly", "Semanal", second_window(*limits), times));
  const Json* per_limit = first_member(
      answer, {"rate_limits_by_limit_id", "rateLimitsByLimitId", "additional_rate_limits", "additionalRateLimits"});
  if (per_limit && per_limit->is_object()) {
    std::size_t limits_read = 0;
    for (const auto& [key, limit] : members_by_key(*per_limit)) {
      // The main windows were already read above, so this entry is skipped before the counter and
      // takes no place under the cap.
      if (is_codex_limit(key)) continue;
      // The counter grows per limit, not per window, so a limit that yields no window still uses a
      // place. With a cap of 6, the seventh limit ends the loop.
      if (limits_read++ == kMostCodexExtraLimits) break;
      const std::string name =
          trimmed_text(first_member(*limit, {"limit_name", "limitName"})).value_or(std::string(key));
      // The limit's key prefixes the window id, which keeps these ids apart from the plain
      // "session" and "weekly" ones.
      append_window(windows,
                    parse_codex_window(std::string(key) + "-session", name + " · sessão", first_window(*limit), times));
      append_window(
          windows, parse_codex_window(std::string(key) + "-weekly", name + " · semanal", second_window(*limit), times));
    }
  }
  if (windows.empty()) return std::nullopt;

  // Dereferenced unchecked: the provider table must keep its "codex" row.
  const ProviderRow& row = *find_provider("codex");
  ProviderUsage usage = blank_provider_usage(row.id, row.provider, row.subtitle, source, "");
  usage.unavailable_reason.reset();
  usage.status = kStatusAvailable;
  usage.environment = "Windows · assinatura única";
  usage.windows = std::move(windows);
  const Json* plan = first_member(answer, {"plan_type", "planType"});
  // The plan is looked for in the answer first and then in the limits; the credits below go the
  // other way round.
  if (!plan) plan = first_member(*limits, {"plan_type", "planType"});
  usage.plan = trimmed_text(plan);
  const Json* credits = first_member(*limits, {"credits"});
  if (!credits) credits = first_member(answer, {"credits"});
  usage.credits_remaining = credits_remaining(credits);
  usage.reset_credits_available = reset_credits(answer, limits);
  usage.sampled_at_unix_ms = times.now_unix_ms;
  return usage;
}

}  // namespace ondra::usage
