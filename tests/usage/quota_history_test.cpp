#include "usage/quota_history.hpp"

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "usage_data_folder.hpp"

namespace ondra::usage {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kDay = 86'400'000;

ProviderUsage available(std::string_view id, std::vector<QuotaWindow> windows, std::int64_t sampled = kNow) {
  ProviderUsage usage = failed_provider_usage(id);
  usage.status = "available";
  usage.windows = std::move(windows);
  usage.sampled_at_unix_ms = sampled;
  return usage;
}

QuotaWindow window(std::string id, std::optional<double> used, std::optional<double> remaining = std::nullopt) {
  QuotaWindow w;
  w.id = std::move(id);
  w.label = "Sessão";
  w.used_percent = used;
  w.remaining_percent = remaining;
  return w;
}

QuotaHistoryPoint point(std::string window_id, std::int64_t at, std::optional<double> used) {
  return QuotaHistoryPoint{"claude", std::move(window_id), "L", used, std::nullopt, std::nullopt, at};
}

TEST(QuotaHistoryPointsTest, WindowsAndCreditsOfAvailableEnabledProviders) {
  auto claude = available("claude", {window("five", 120, -20), window("", std::nullopt, 40), window("none", {})});
  claude.windows[1].label = "  ";
  auto disabled = available("codex", {window("five", 10)});
  disabled.disabled = true;
  auto openrouter = available("openrouter", {}, 0);
  openrouter.credits_remaining = 12.5;
  auto opencode = available("opencode-go", {});
  opencode.credits_remaining = -1;
  const auto points =
      history_points_of({claude, disabled, failed_provider_usage("antigravity"), openrouter, opencode}, kNow);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0], (QuotaHistoryPoint{"claude", "five", "Sessão", 100.0, 0.0, std::nullopt, kNow}));
  EXPECT_EQ(points[1], (QuotaHistoryPoint{"claude", "window-1", "Cota", std::nullopt, 40.0, std::nullopt, kNow}));
  EXPECT_EQ(points[2],
            (QuotaHistoryPoint{"openrouter", "__credits__", "Saldo (USD)", std::nullopt, std::nullopt, 12.5, kNow}));
  EXPECT_EQ(
      history_line(points[0]),
      R"({"providerId":"claude","windowId":"five","label":"Sessão","usedPercent":100.0,"remainingPercent":0.0,"creditsRemaining":null,"sampledAtUnixMs":1800000000000})");
}

TEST(QuotaHistorySamplingTest, GapsAndChanges) {
  NewestIndex newest{{series_key("claude", "w"), NewestPoint{kNow, 50.0}}};
  struct Case {
    std::int64_t gap;
    std::optional<double> used;
    bool kept;
  };
  for (const Case& c : {Case{59'999, 90.0, false}, Case{60'000, 54.9, false}, Case{60'000, 55.0, true},
                        Case{60'000, std::nullopt, false}, Case{599'999, 50.0, false}, Case{600'000, 50.0, true},
                        Case{-700'000, 99.0, false}})
    EXPECT_EQ(keep_quota_sample(point("w", kNow + c.gap, c.used), newest), c.kept) << c.gap;
  EXPECT_TRUE(keep_quota_sample(point("other", kNow, 1.0), newest));
}

class QuotaHistoryFileTest : public UsageDataFolderTest {};

TEST_F(QuotaHistoryFileTest, AppendSamplesAndPrunesOnlyWhenAPointIsKept) {
  const auto old_line = history_line(point("old", kNow - 40 * kDay, 1.0));
  ASSERT_TRUE(core::create_folders(data()).ok());
  ASSERT_TRUE(core::write_file(quota_history_path(), old_line + "\n{}\n{\"providerId\":\"cut").ok());

  append_quota_history({failed_provider_usage("claude")}, kNow);  // nothing to add: untouched
  EXPECT_EQ(read_quota_history().size(), 1u);

  append_quota_history({available("claude", {window("w", 10)})}, kNow);
  auto points = read_quota_history();
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].window_id, "w");

  append_quota_history({available("claude", {window("w", 11)}, kNow + 60'000)}, kNow + 60'000);
  EXPECT_EQ(read_quota_history().size(), 1u);
  append_quota_history({available("claude", {window("w", 11)}, kNow + 600'000)}, kNow + 600'000);
  EXPECT_EQ(read_quota_history().size(), 2u);
}

TEST_F(QuotaHistoryFileTest, QueryPeriodsFiltersAndLimit) {
  std::string text;
  for (int day : {40, 31, 20, 9, 0}) text += history_line(point("w", kNow - day * kDay + 1, 1.0)) + "\n";
  text += history_line(QuotaHistoryPoint{"codex", "w", "L", 1.0, std::nullopt, std::nullopt, kNow}) + "\r\n";
  ASSERT_TRUE(core::create_folders(data()).ok());
  ASSERT_TRUE(core::write_file(quota_history_path(), text).ok());
  auto count = [](QuotaHistoryQuery q) { return query_quota_history(q, kNow).points.size(); };
  EXPECT_EQ(count({}), 4u);
  EXPECT_EQ(count({.days = 0}), 2u);
  EXPECT_EQ(count({.days = 90}), 5u);
  EXPECT_EQ(count({.since_unix_ms = kNow - 10 * kDay}), 3u);
  EXPECT_EQ(count({.since_unix_ms = kNow - 60 * kDay}), 4u);
  EXPECT_EQ(count({.provider_id = "codex"}), 1u);
  EXPECT_EQ(count({.window_id = ""}), 0u);

  std::string many;
  for (int i = 0; i < 7000; ++i) many += history_line(point("m", kNow - 7000 + i, 1.0)) + "\n";
  ASSERT_TRUE(core::write_file(quota_history_path(), many).ok());
  const auto response = query_quota_history({}, kNow);
  ASSERT_EQ(response.points.size(), 6000u);
  EXPECT_EQ(response.points.front().sampled_at_unix_ms, kNow - 6000);
  EXPECT_EQ(response.retained_days, 35u);
}

}  // namespace
}  // namespace ondra::usage
