#pragma once
// The usage report: one entry per AI-assistant subscription with its quota windows and
// credit balances, plus the state of the background refresh. Records are plain values; the
// store hands out copies.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"

namespace ondra::usage {

struct ProviderRow {
  std::string_view id;
  std::string_view provider;
  std::string_view subtitle;
};

// The five providers in their fixed order: placeholder reports, the worker's check for
// missing entries and the start of its probe threads all follow it.
inline constexpr std::array<ProviderRow, 5> kProviderTable{{
    {"claude", "Claude Code", "Assinatura Anthropic"},
    {"codex", "Codex", "ChatGPT"},
    {"antigravity", "Antigravity", "Google AI Pro"},
    {"openrouter", "OpenRouter", "Saldo em Dólares (USD)"},
    {"opencode-go", "OpenCode Go", "Assinatura de modelos Open (USD)"},
}};

// The row of a provider id, or nothing for an id outside the table.
const ProviderRow* find_provider(std::string_view id);

inline constexpr std::string_view kPrivacyNote =
    "Consultas locais e oficiais; credenciais nunca são retornadas à interface.";
inline constexpr std::string_view kPlaceholderSource = "Leitura local";
inline constexpr std::string_view kPlaceholderReason = "Aguardando leitura oficial.";
inline constexpr std::string_view kFailedSource = "Leitura oficial";
inline constexpr std::string_view kFailedReason = "Consulta falhou.";
inline constexpr std::string_view kStatusAvailable = "available";
inline constexpr std::string_view kStatusUnavailable = "unavailable";
inline constexpr std::string_view kCycleRenewed = "Ciclo renovado";

struct QuotaWindow {
  std::string id;
  std::string label;
  std::optional<double> used_percent;
  std::optional<double> remaining_percent;
  std::optional<std::uint64_t> window_minutes;
  std::optional<std::int64_t> resets_at_unix_seconds;
  std::optional<std::string> reset_description;
  std::optional<std::string> unavailable_reason;

  bool operator==(const QuotaWindow&) const = default;
};

struct ProviderUsage {
  std::string id;
  std::string provider;
  std::string subtitle;
  std::optional<std::string> plan;
  std::optional<std::string> environment;
  std::string status;
  std::vector<QuotaWindow> windows;
  std::optional<double> credits_remaining;
  std::optional<double> credits_total;
  std::optional<double> credits_used;
  std::optional<std::uint64_t> reset_credits_available;
  std::optional<std::int64_t> sampled_at_unix_ms;
  std::string source;
  std::optional<std::string> unavailable_reason;
  bool disabled = false;

  bool operator==(const ProviderUsage&) const = default;
};

struct SubscriptionUsageReport {
  std::vector<ProviderUsage> providers;
  std::int64_t sampled_at_unix_ms = 0;
  std::uint64_t duration_ms = 0;
  std::string privacy_note{kPrivacyNote};
  std::string scan_status;

  bool operator==(const SubscriptionUsageReport&) const = default;
};

// Every key every time, in the record's order; an absent optional and a number that is not
// finite are written as null.
constexpr auto record_table(const QuotaWindow*) {
  using R = QuotaWindow;
  return core::record<R>(
      "QuotaWindow", core::field("id", &R::id), core::field("label", &R::label),
      core::field("usedPercent", &R::used_percent), core::field("remainingPercent", &R::remaining_percent),
      core::field("windowMinutes", &R::window_minutes), core::field("resetsAtUnixSeconds", &R::resets_at_unix_seconds),
      core::field("resetDescription", &R::reset_description), core::field("unavailableReason", &R::unavailable_reason));
}
constexpr auto record_table(const ProviderUsage*) {
  using R = ProviderUsage;
  return core::record<R>(
      "ProviderUsage", core::field("id", &R::id), core::field("provider", &R::provider),
      core::field("subtitle", &R::subtitle), core::field("plan", &R::plan), core::field("environment", &R::environment),
      core::field("status", &R::status), core::field("windows", &R::windows),
      core::field("creditsRemaining", &R::credits_remaining), core::field("creditsTotal", &R::credits_total),
      core::field("creditsUsed", &R::credits_used), core::field("resetCreditsAvailable", &R::reset_credits_available),
      core::field("sampledAtUnixMs", &R::sampled_at_unix_ms), core::field("source", &R::source),
      core::field("unavailableReason", &R::unavailable_reason), core::field("disabled", &R::disabled));
}
constexpr auto record_table(const SubscriptionUsageReport*) {
  using R = SubscriptionUsageReport;
  return core::record<R>("SubscriptionUsageReport", core::field("providers", &R::providers),
                         core::field("sampledAtUnixMs", &R::sampled_at_unix_ms),
                         core::field("durationMs", &R::duration_ms), core::field("privacyNote", &R::privacy_note),
                         core::field("scanStatus", &R::scan_status));
}
using core::to_json;

// Compact form for answers and events; pretty form (two-space indentation, no final line
// break) for the cache file.
std::string report_compact_text(const SubscriptionUsageReport& report);
std::string report_pretty_text(const SubscriptionUsageReport& report);

// Reads a report strictly: every required key present and of its type, no duplicate key, no
// byte-order mark, nothing after the value. Unknown keys are skipped; any violation gives
// nothing, never a partial report.
std::optional<SubscriptionUsageReport> parse_subscription_usage_report(std::string_view text);

// An entry with no reading: status "unavailable", no windows, no figures.
ProviderUsage blank_provider_usage(std::string_view id, std::string_view provider, std::string_view subtitle,
                                   std::string_view source, std::string_view reason);

// The entry of a provider whose reading failed or is missing. `id` must be in the table.
ProviderUsage failed_provider_usage(std::string_view id);

// Every provider of the table waiting for its first reading, sampled now.
SubscriptionUsageReport placeholder_usage_report(std::string_view scan_status);

}  // namespace ondra::usage
