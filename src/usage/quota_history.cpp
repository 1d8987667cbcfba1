#include "usage/quota_history.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace ondra::usage {

namespace {

using core::Json;

constexpr std::int64_t kLongGapMs = 599'999;
constexpr std::int64_t kShortGapMs = 60'000;
constexpr double kChangeThatCounts = 5.0;
constexpr std::uint32_t kDefaultDays = 30;
constexpr std::int64_t kDayMs = 86'400'000;
// A series is written again only when its newest line reads back, so no point may come near
// the line cap: a window id beyond this is no series of ours and its point is skipped, and a
// label is cut to it.
constexpr std::size_t kLongestIdBytes = 256;
constexpr std::size_t kLongestLabelChars = 256;
// A provider's windows beyond these first ones are not recorded: no provider has more, and an
// answer with thousands must not grow the file by thousands of lines at every refresh.
constexpr std::size_t kMostWindowsPerProvider = 16;

std::optional<double> percent_of(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return std::clamp(*value, 0.0, 100.0);
}

bool blank(std::string_view text) { return core::trim(text).empty(); }

// A present key of the wrong type invalidates the line; missing or null is absent.
bool read_optional_number(const Json& object, const char* key, std::optional<double>& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_number()) return false;
  out = found->get<double>();
  return true;
}

bool read_text(const Json& object, const char* key, std::string& out) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

std::string lines_of(const std::vector<QuotaHistoryPoint>& points) {
  std::string text;
  for (const auto& point : points) text += history_line(point) + "\n";
  return text;
}

}  // namespace

std::string history_line(const QuotaHistoryPoint& point) { return core::dump_compact(to_json(point)); }

std::optional<QuotaHistoryPoint> parse_history_line(std::string_view line) {
  auto document = core::parse_json_strict(line);
  if (!document || !document->is_object()) return std::nullopt;
  QuotaHistoryPoint point;
  const auto sampled = document->find("sampledAtUnixMs");
  if (!read_text(*document, "providerId", point.provider_id) || !read_text(*document, "windowId", point.window_id) ||
      !read_text(*document, "label", point.label) || sampled == document->end() || !(sampled->is_number_integer()) ||
      !read_optional_number(*document, "usedPercent", point.used_percent) ||
      !read_optional_number(*document, "remainingPercent", point.remaining_percent) ||
      !read_optional_number(*document, "creditsRemaining", point.credits_remaining))
    return std::nullopt;
  if (sampled->is_number_unsigned() && sampled->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  point.sampled_at_unix_ms = sampled->get<std::int64_t>();
  return point;
}

std::filesystem::path quota_history_path() { return core::app_data_dir() / "quota-history.jsonl"; }

std::vector<QuotaHistoryPoint> history_points_of(const std::vector<ProviderUsage>& providers, std::int64_t now_ms) {
  std::vector<QuotaHistoryPoint> points;
  for (const auto& entry : providers) {
    if (entry.disabled || entry.status != kStatusAvailable) continue;
    const std::int64_t sampled =
        entry.sampled_at_unix_ms && *entry.sampled_at_unix_ms > 0 ? *entry.sampled_at_unix_ms : now_ms;
    for (std::size_t n = 0; n < entry.windows.size() && n < kMostWindowsPerProvider; ++n) {
      const auto& window = entry.windows[n];
      if (window.id.size() > kLongestIdBytes) continue;
      QuotaHistoryPoint point;
      point.used_percent = percent_of(window.used_percent);
      point.remaining_percent = percent_of(window.remaining_percent);
      if (!point.used_percent && !point.remaining_percent) continue;
      point.provider_id = entry.id;
      point.window_id = blank(window.id) ? "window-" + std::to_string(n) : window.id;
      point.label = blank(window.label) ? "Cota" : core::first_chars(window.label, kLongestLabelChars);
      point.sampled_at_unix_ms = sampled;
      points.push_back(std::move(point));
    }
    if (entry.credits_remaining && std::isfinite(*entry.credits_remaining) && *entry.credits_remaining >= 0.0) {
      QuotaHistoryPoint credit;
      credit.provider_id = entry.id;
      credit.window_id = "__credits__";
      credit.label = entry.id == "openrouter" ? "Saldo (USD)" : "Créditos";
      credit.credits_remaining = *entry.credits_remaining + 0.0;  // negative zero reads as zero
      credit.sampled_at_unix_ms = sampled;
      points.push_back(std::move(credit));
    }
  }
  return points;
}

std::string series_key(std::string_view provider_id, std::string_view window_id) {
  std::string key(provider_id);
  key.push_back('\0');
  key.append(window_id);
  return key;
}

bool keep_quota_sample(const QuotaHistoryPoint& point, const NewestIndex& newest) {
  const auto found = newest.find(series_key(point.provider_id, point.window_id));
  if (found == newest.end()) return true;
  const std::int64_t gap = core::saturating_sub(point.sampled_at_unix_ms, found->second.sampled_at_unix_ms);
  if (gap > kLongGapMs) return true;
  if (gap < kShortGapMs) return false;
  return point.used_percent && found->second.used_percent &&
         std::fabs(*point.used_percent - *found->second.used_percent) >= kChangeThatCounts;
}

namespace {

// What is read of the history: its lines, in order, and how the file stood.
struct StoredHistory {
  std::vector<QuotaHistoryPoint> points;
  bool read = false;          // the file could be read
  bool within_window = true;  // the whole file lay within the window read
  bool ends_with_line_feed = true;
};

// Line by line, and only the file's newest stretch: a query and an append cost the same on a
// file of any size, since a damaged or overgrown history is read no further back than its
// last kHistoryWindowBytes, and a line longer than any point is dropped unread. A line cut
// short by a crash (even inside a character) costs that point only.
StoredHistory read_stored_history() {
  StoredHistory stored;
  const core::LineRules rules{kHistoryLineBytes, std::numeric_limits<std::uint64_t>::max(), kHistoryWindowBytes, false};
  const auto read = core::read_lines(quota_history_path(), rules, [&](std::string_view line, bool cut) {
    if (cut || blank(line)) return true;
    if (auto point = parse_history_line(line)) stored.points.push_back(std::move(*point));
    return true;
  });
  if (!read) return stored;
  stored.read = true;
  stored.within_window = read->from_start;
  stored.ends_with_line_feed = read->ends_with_line_feed;
  return stored;
}

}  // namespace

std::vector<QuotaHistoryPoint> read_quota_history() { return read_stored_history().points; }

namespace {

// A point more than a day ahead of the clock was stamped by a clock that was wrong then, or
// the clock is wrong now; either way it must not hold back the series it belongs to.
bool stale(const QuotaHistoryPoint& point, std::int64_t now_ms) {
  return core::saturating_sub(point.sampled_at_unix_ms, now_ms) > kDayMs;
}

// The newest non-stale point of each series.
NewestIndex newest_points(const std::vector<QuotaHistoryPoint>& points, std::int64_t now_ms) {
  NewestIndex newest;
  for (const auto& point : points) {
    if (stale(point, now_ms)) continue;
    auto [slot, inserted] = newest.try_emplace(series_key(point.provider_id, point.window_id),
                                               NewestPoint{point.sampled_at_unix_ms, point.used_percent});
    if (!inserted && point.sampled_at_unix_ms > slot->second.sampled_at_unix_ms)
      slot->second = NewestPoint{point.sampled_at_unix_ms, point.used_percent};
  }
  return newest;
}

// What a rewrite keeps of the stored points. The cut-off counts from the older of the clock
// and the newest stored point, so a clock set years ahead cuts no more than the right time
// would. Stale points go only when the clock agrees with the history, more of its points
// lying within a day of now than ahead of it: a clock set back leaves the right points ahead
// of it, and those are the many.
std::vector<QuotaHistoryPoint> retained_points(const std::vector<QuotaHistoryPoint>& existing, std::int64_t now_ms) {
  std::int64_t reference = now_ms;
  if (!existing.empty()) {
    std::int64_t newest_stored = existing.front().sampled_at_unix_ms;
    for (const auto& point : existing) newest_stored = std::max(newest_stored, point.sampled_at_unix_ms);
    reference = std::min(now_ms, newest_stored);
  }
  const std::int64_t cutoff = core::saturating_sub(reference, kHistoryRetentionMs);
  std::size_t stale_count = 0;
  std::size_t recent_count = 0;
  for (const auto& point : existing) {
    if (stale(point, now_ms))
      ++stale_count;
    else if (core::saturating_sub(now_ms, point.sampled_at_unix_ms) <= kDayMs)
      ++recent_count;
  }
  const bool drop_stale = recent_count > stale_count;
  std::vector<QuotaHistoryPoint> retained;
  for (const auto& point : existing) {
    if (point.sampled_at_unix_ms < cutoff) continue;
    if (drop_stale && stale(point, now_ms)) continue;
    retained.push_back(point);
  }
  return retained;
}

// A history found larger than the window it is read through keeps only its newest points,
// up to half the window, so the appends that follow do not rewrite it at every refresh.
void trim_to_half_window(std::vector<QuotaHistoryPoint>& points) {
  std::uint64_t bytes = 0;
  std::size_t first = points.size();
  while (first > 0) {
    bytes += history_line(points[first - 1]).size() + 1;
    if (bytes > kHistoryWindowBytes / 2) break;
    --first;
  }
  points.erase(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(first));
}

}  // namespace

void append_quota_history(const std::vector<ProviderUsage>& providers, std::int64_t now_ms) {
  const auto made = history_points_of(providers, now_ms);
  if (made.empty()) return;
  const auto path = quota_history_path();
  (void)core::create_folders(path.parent_path());
  const StoredHistory stored = read_stored_history();
  const std::vector<QuotaHistoryPoint>& existing = stored.points;

  const NewestIndex newest = newest_points(existing, now_ms);
  std::vector<QuotaHistoryPoint> kept;
  for (const auto& point : made)
    if (keep_quota_sample(point, newest)) kept.push_back(point);
  if (kept.empty()) return;

  // A file that does not end with a line feed holds a line cut by a crash: the first new
  // point starts on a line of its own, or the two would read as one invalid line.
  std::string added = stored.read && !stored.ends_with_line_feed ? "\n" : "";
  added += lines_of(kept);
  (void)core::append_file(path, added);

  std::vector<QuotaHistoryPoint> retained = retained_points(existing, now_ms);
  if (retained.size() == existing.size() && stored.within_window) return;
  retained.insert(retained.end(), kept.begin(), kept.end());
  // What lay before the window read is older than anything a query shows.
  if (!stored.within_window) trim_to_half_window(retained);
  (void)core::write_file_atomic(path, lines_of(retained));
}

void append_quota_history(const std::vector<ProviderUsage>& providers) {
  append_quota_history(providers, static_cast<std::int64_t>(core::now_unix_ms()));
}

QuotaHistoryResponse query_quota_history(const QuotaHistoryQuery& query, std::int64_t now_ms) {
  std::uint32_t days = query.days.value_or(kDefaultDays);
  days = std::clamp<std::uint32_t>(days, 1, kHistoryRetainedDays);
  std::int64_t start = now_ms - static_cast<std::int64_t>(days) * kDayMs;
  if (query.since_unix_ms && *query.since_unix_ms > start) start = *query.since_unix_ms;

  QuotaHistoryResponse response;
  for (auto& point : read_quota_history()) {
    if (point.sampled_at_unix_ms < start) continue;
    if (query.provider_id && point.provider_id != *query.provider_id) continue;
    if (query.window_id && point.window_id != *query.window_id) continue;
    response.points.push_back(std::move(point));
  }
  std::stable_sort(response.points.begin(), response.points.end(),
                   [](const QuotaHistoryPoint& a, const QuotaHistoryPoint& b) {
                     return a.sampled_at_unix_ms < b.sampled_at_unix_ms;
                   });
  if (response.points.size() > kMostHistoryPoints)
    response.points.erase(response.points.begin(),
                          response.points.end() - static_cast<std::ptrdiff_t>(kMostHistoryPoints));
  return response;
}

QuotaHistoryResponse query_quota_history(const QuotaHistoryQuery& query) {
  return query_quota_history(query, static_cast<std::int64_t>(core::now_unix_ms()));
}

}  // namespace ondra::usage
