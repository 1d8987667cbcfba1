#pragma once
// The quota history: after every finished refresh, each quota window and credit balance of
// the available, enabled providers becomes a point in "quota-history.jsonl" when it adds
// something to what is stored; points older than 35 days are dropped on a later rewrite.
// No state in memory; all work on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"
#include "usage/records.hpp"

namespace ondra::usage {

inline constexpr std::int64_t kHistoryRetentionMs = 3'024'000'000;
inline constexpr std::uint32_t kHistoryRetainedDays = 35;
inline constexpr std::size_t kMostHistoryPoints = 6000;
// How much of the file's end is read: 35 days of a few dozen series at one point per ten
// minutes, with room to spare. A longer file is read from there and is cut back to it by the
// next append.
inline constexpr std::uint64_t kHistoryWindowBytes = 32ull * 1024 * 1024;
// No point's line comes near this; a longer one is damage.
inline constexpr std::uint64_t kHistoryLineBytes = 64 * 1024;

struct QuotaHistoryPoint {
  std::string provider_id;
  std::string window_id;
  std::string label;
  std::optional<double> used_percent;
  std::optional<double> remaining_percent;
  std::optional<double> credits_remaining;
  std::int64_t sampled_at_unix_ms = 0;

  bool operator==(const QuotaHistoryPoint&) const = default;
};

struct QuotaHistoryResponse {
  std::vector<QuotaHistoryPoint> points;
  std::uint32_t retained_days = kHistoryRetainedDays;
};

// Every key every time; an absent figure and one that is not finite are written as null.
constexpr auto record_table(const QuotaHistoryPoint*) {
  using R = QuotaHistoryPoint;
  return core::record<R>(
      "QuotaHistoryPoint", core::field("providerId", &R::provider_id), core::field("windowId", &R::window_id),
      core::field("label", &R::label), core::field("usedPercent", &R::used_percent),
      core::field("remainingPercent", &R::remaining_percent), core::field("creditsRemaining", &R::credits_remaining),
      core::field("sampledAtUnixMs", &R::sampled_at_unix_ms));
}
constexpr auto record_table(const QuotaHistoryResponse*) {
  using R = QuotaHistoryResponse;
  return core::record<R>("QuotaHistoryResponse", core::field("points", &R::points),
                         core::field("retainedDays", &R::retained_days));
}
using core::to_json;

// A point as one line of the history file: its compact JSON.
std::string history_line(const QuotaHistoryPoint& point);
std::optional<QuotaHistoryPoint> parse_history_line(std::string_view line);

std::filesystem::path quota_history_path();

// The points a finished report adds before sampling, stamped `now_ms` where an entry has no time.
std::vector<QuotaHistoryPoint> history_points_of(const std::vector<ProviderUsage>& providers, std::int64_t now_ms);

struct NewestPoint {
  std::int64_t sampled_at_unix_ms;
  std::optional<double> used_percent;
};
using NewestIndex = std::unordered_map<std::string, NewestPoint>;  // key: provider, NUL, window

std::string series_key(std::string_view provider_id, std::string_view window_id);
bool keep_quota_sample(const QuotaHistoryPoint& point, const NewestIndex& newest);

void append_quota_history(const std::vector<ProviderUsage>& providers, std::int64_t now_ms);
void append_quota_history(const std::vector<ProviderUsage>& providers);
std::vector<QuotaHistoryPoint> read_quota_history();

struct QuotaHistoryQuery {
  std::optional<std::string> provider_id = std::nullopt;
  std::optional<std::string> window_id = std::nullopt;
  std::optional<std::uint32_t> days = std::nullopt;
  std::optional<std::int64_t> since_unix_ms = std::nullopt;
};
QuotaHistoryResponse query_quota_history(const QuotaHistoryQuery& query, std::int64_t now_ms);
QuotaHistoryResponse query_quota_history(const QuotaHistoryQuery& query);

}  // namespace ondra::usage
