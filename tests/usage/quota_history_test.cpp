/*
 * Checks how quota readings turn into stored points and how the history file keeps them. A reading
 * passes through the choice of windows, then the sampling rule against the newest point of its
 * series, then an append that may also prune old points. The file tests seed the file with chosen
 * lines, call append_quota_history or query_quota_history with an explicit clock, and compare what
 * is read back. Because sample time and clock are both arguments, days of retention can be tried
 * without waiting. Damaged lines, killed saves and wrong clocks are covered too.
 */
#include "usage/quota_history.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/files.hpp"
#ifndef _WIN32  // the kill test forks a saving child
#include "core/kill_during_saves.hpp"
#endif
#include <filesystem>
#include <fstream>

#include "test_environment.hpp"
#include "usage_data_folder.hpp"

namespace ondra::usage {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kDay = 86'400'000;

// Starts from the failed entry to get the texts of the provider's table row, then makes it
// available. The sample time is separate from the clock given to append_quota_history, so a test
// that moves one has to move the other as well.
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

// The label "L" differs from the "Sessão" of window(), so comparing whole points tells a seeded
// point from one that an append made.
QuotaHistoryPoint point(std::string window_id, std::int64_t at, std::optional<double> used) {
  return QuotaHistoryPoint{"claude", std::move(window_id), "L", used, std::nullopt, std::nullopt, at};
}

TEST(QuotaHistoryPointsTest, WindowsAndCreditsOfAvailableEnabledProviders) {
  // 120 and -20 are clamped to 100 and 0. The window at index 1 has an empty id and a blank label,
  // so it is stored as "window-1" with the label "Cota". The third has no number at all and gives
  // no point.
  auto claude = available("claude", {window("five", 120, -20), window("", std::nullopt, 40), window("none", {})});
  claude.windows[1].label = "  ";
  auto disabled = available("codex", {window("five", 10)});
  disabled.disabled = true;
  // A sample time of 0 counts as missing, and the point takes the clock passed to
  // history_points_of. The credits of -1 further down give no point.
  auto openrouter = available("openrouter", {}, 0);
  openrouter.credits_remaining = 12.5;
  auto opencode = available("opencode-go", {});
  opencode.credits_remaining = -1;
  const auto points =
      history_points_of({claude, disabled, failed_provider_usage("antigravity"), openrouter, opencode}, kNow);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0], (QuotaHistoryPoint{"claude", "five", "Sessão", 100.0, 0.0, std::nullopt, kNow}));
  EXPECT_EQ(points[1], (QuotaHistoryPoint{"claude", "window-1", "Cota", std::nullopt, 40.0, std::nullopt, kNow}));
  // Credits form a series of their own under a fixed window id, with both percentages absent.
  EXPECT_EQ(points[2],
            (QuotaHistoryPoint{"openrouter", "__credits__", "Saldo (USD)", std::nullopt, std::nullopt, 12.5, kNow}));
  EXPECT_EQ(
      history_line(points[0]),
      R"({"providerId":"claude","windowId":"five","label":"Sessão","usedPercent":100.0,"remainingPercent":0.0,"creditsRemaining":null,"sampledAtUnixMs":1800000000000})");
}

TEST(QuotaHistorySamplingTest, GapsAndChanges) {
  // The stored point is 50% at kNow. Under 60 seconds nothing is kept. From there to ten minutes a
  // change of 5 is needed: 54.9 is refused, 55.0 kept, and a missing value is no change. At 600000
  // ms an equal value is kept too. A sample older than the newest point is refused, however far
  // back it lies.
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
  // A series with no stored point has nothing to be compared with, so its first sample is kept at
  // once.
  EXPECT_TRUE(keep_quota_sample(point("other", kNow, 1.0), newest));
}

class QuotaHistoryFileTest : public UsageDataFolderTest {};

TEST_F(QuotaHistoryFileTest, AppendSamplesAndPrunesOnlyWhenAPointIsKept) {
  const auto old_line = history_line(point("old", kNow - 40 * kDay, 1.0));
  ASSERT_TRUE(core::create_folders(data()).ok());
  // Of the three lines just the first is a point: the second lacks its keys and the third is cut.
  // The readers skip such lines instead of failing.
  ASSERT_TRUE(core::write_file(quota_history_path(), old_line + "\n{}\n{\"providerId\":\"cut").ok());

  append_quota_history({failed_provider_usage("claude")}, kNow);  // nothing to add: untouched
  EXPECT_EQ(read_quota_history().size(), 1u);

  append_quota_history({available("claude", {window("w", 10)})}, kNow);
  auto points = read_quota_history();
  ASSERT_EQ(points.size(), 2u);  // kept: the newest stored point is 40 days old
  EXPECT_EQ(points[1].window_id, "w");

  // One minute later and a change of 1, below the 5 needed, so the sample is dropped. The
  // 40-day-old point stays as well, since no write took place.
  append_quota_history({available("claude", {window("w", 11)}, kNow + 60'000)}, kNow + 60'000);
  EXPECT_EQ(read_quota_history().size(), 2u);
  // The old point goes with the first rewrite whose cut-off counts from a point of now: a run
  // never cuts from a clock that the stored points do not confirm.
  append_quota_history({available("claude", {window("w", 11)}, kNow + 600'000)}, kNow + 600'000);
  points = read_quota_history();
  // Still two, but different ones: the old point is gone and the second point of "w" has come in.
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].window_id, "w");
}

// On failure it returns 07777, which no masked mode can equal, so a missing file cannot pass for a
// private one.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.string().c_str(), &info) == 0 ? info.st_mode & 0777 : 07777;
}

TEST_F(QuotaHistoryFileTest, AnAppendAfterALineWithoutLineFeedKeepsEveryWholePoint) {
  const auto first = point("first", kNow - 60'000, 1.0);
  const std::string whole = history_line(first) + "\n";
  // Built by hand because point() uses the label "L", and the third case needs a character of two
  // bytes to cut through.
  const std::string last =
      history_line(QuotaHistoryPoint{"claude", "last", "Sessão", 2.0, std::nullopt, std::nullopt, kNow - 60'000});
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> windows_before;  // what reads back before the append
  } cases[] = {
      {"a whole last point without its line feed", whole + last, {"first", "last"}},
      {"a line cut by a crash", whole + last.substr(0, 40), {"first"}},
      // "Sessão" cut between the two bytes of its "ã"
      {"a line cut inside a character", whole + last.substr(0, last.find("\xC3") + 1), {"first"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(core::create_folders(data()).ok());
    // Replaces the whole file, so a case does not inherit the points appended in the one before.
    ASSERT_TRUE(core::write_file_atomic(quota_history_path(), c.text).ok());
    auto windows = [] {
      std::vector<std::string> ids;
      for (const auto& p : read_quota_history()) ids.push_back(p.window_id);
      return ids;
    };
    EXPECT_EQ(windows(), c.windows_before) << c.what;
    append_quota_history({available("claude", {window("new", 5)})}, kNow);
    auto expected = c.windows_before;
    // The append must end the unfinished line before writing its own. Otherwise the new point
    // would be joined to the old text and both would be unreadable.
    expected.push_back("new");
    EXPECT_EQ(windows(), expected) << c.what;
    EXPECT_TRUE(core::read_file(quota_history_path())->ends_with("\n")) << c.what;
  }
}

TEST_F(QuotaHistoryFileTest, TheFileIsCreatedPrivateAndAnOldOneMadePrivate) {
  append_quota_history({available("claude", {window("w", 5)})}, kNow);
  ASSERT_EQ(read_quota_history().size(), 1u);
  EXPECT_EQ(mode_of(quota_history_path()), 0600u);
  ::chmod(quota_history_path().string().c_str(), 0644);  // as an older build left it
  // Ten minutes on, the sampling rule keeps an unchanged value. A refused sample would leave the
  // file untouched, and its mode with it.
  append_quota_history({available("claude", {window("w", 5)}, kNow + 600'000)}, kNow + 600'000);
  EXPECT_EQ(read_quota_history().size(), 2u);
  EXPECT_EQ(mode_of(quota_history_path()), 0600u);
}

#ifndef _WIN32
TEST(QuotaHistoryKillTest, AKillDuringAnAppendOrAPruneLosesNoStoredPoint) {
  const auto folder = test_support::kill_test_folder("ondra-history-kill");
  std::filesystem::remove_all(folder);
  test_support::ScopedEnvironment local("LOCALAPPDATA", folder.string());
  ASSERT_TRUE(core::create_folders(core::app_data_dir()).ok());
  const auto kept = point("kept", kNow, 1.0);
  // The old point makes the child's first append prune the file, so kills also land in a rewrite.
  const std::string seed = history_line(point("old", kNow - 40 * kDay, 1.0)) + "\n" + history_line(kept) + "\n";
  constexpr std::int64_t kTenMinutes = 600'000;
  ASSERT_TRUE(core::write_file_atomic(quota_history_path(), seed).ok());
  test_support::kill_during_saves(
      120,
      [&](unsigned n) {
        // Steps of ten minutes make the sampling rule keep each append of the child, so there is a
        // write to interrupt each time. The first one is at kNow plus ten minutes.
        const std::int64_t at = kNow + (n + 1) * kTenMinutes;
        append_quota_history({available("claude", {window("w", n % 100)}, at)}, at);
      },
      [&](int round) {
        const auto before = read_quota_history();
        ASSERT_NE(std::find(before.begin(), before.end(), kept), before.end()) << "round " << round;
        // The next start's first append: every point read before stays, and the new one is read.
        const std::int64_t later = kNow + 30 * kDay;
        // Thirty days on, "kept" is still inside the 35 days of retention, while "old" is 70 days
        // old and has to go. The child would need more than 4320 saves of ten minutes to stamp a
        // point beyond this time.
        append_quota_history({available("claude", {window("after", 5)}, later)}, later);
        std::vector<QuotaHistoryPoint> expected;
        // "old" may or may not be in the file, depending on whether the kill came before the first
        // prune. Filtering what was read by the retention gives the right expectation for both.
        std::copy_if(before.begin(), before.end(), std::back_inserter(expected),
                     [&](const QuotaHistoryPoint& p) { return p.sampled_at_unix_ms >= later - kHistoryRetentionMs; });
        expected.push_back(QuotaHistoryPoint{"claude", "after", "Sessão", 5.0, std::nullopt, std::nullopt, later});
        ASSERT_EQ(read_quota_history(), expected) << "round " << round;
        ASSERT_TRUE(core::write_file_atomic(quota_history_path(), seed).ok());  // the next round's start
      });
  std::filesystem::remove_all(folder);
}
#endif

// A refresh with the clock wrong by `offset`, then one at the right time: nothing stored
// within the retention of the right time is lost, and the right-time refresh is recorded
// unless the wrong one stamped its series less than a day ahead of it (the sampling rule
// then waits for the clock to pass that point).
TEST_F(QuotaHistoryFileTest, AWrongClockNeverErasesTheHistoryNorFreezesIt) {
  constexpr std::int64_t kYear = 365 * kDay;
  constexpr std::int64_t kMinute = 60'000;
  const auto points_over = [](int count, std::int64_t first, std::int64_t step, const char* window_id) {
    std::vector<QuotaHistoryPoint> points;
    for (int i = 0; i < count; ++i) points.push_back(point(window_id, first + i * step, 10.0 + i % 50));
    return points;
  };
  struct State {
    const char* what;
    std::vector<QuotaHistoryPoint> points;
    // The wrong refresh adds two points, "w" and "x". Eighty points six hours apart end at kNow
    // minus 6 hours, so three of them, at 6, 12 and 18 hours, lie in the last day and outnumber
    // those two. In "other series only" the newest point is a full day before kNow, so it falls
    // outside.
    bool confirms_the_clock;  // more points of the last day than a wrong refresh adds
  };
  std::vector<State> states = {
      {"empty", {}, false},
      {"80 points of 20 days", points_over(80, kNow - 20 * kDay, 6 * 3'600'000, "w"), true},
      {"a few points of today", points_over(3, kNow - 40 * kMinute, 10 * kMinute, "w"), true},
      {"points of 40 to 31 days ago", points_over(10, kNow - 40 * kDay, kDay, "w"), false},
      {"other series only", points_over(30, kNow - 30 * kDay, kDay, "other"), false},
  };
  // Both signs, with values on and one millisecond beyond a day, since the rule for points from
  // the future changes near there.
  const std::int64_t offsets[] = {-10 * kYear, -kYear, -35 * kDay, -kDay - 1, -kDay, -kMinute,   0,
                                  kMinute,     kDay,   kDay + 1,   35 * kDay, kYear, 10 * kYear, 75 * kYear};
  const std::int64_t right = kNow + 20 * kMinute;
  for (const State& state : states) {
    for (const std::int64_t offset : offsets) {
      const std::string what = std::string(state.what) + ", clock off by " + std::to_string(offset) + " ms";
      std::string seed;
      for (const auto& p : state.points) seed += history_line(p) + "\n";
      ASSERT_TRUE(core::create_folders(data()).ok());
      ASSERT_TRUE(core::write_file_atomic(quota_history_path(), seed).ok());

      const std::int64_t wrong = right + offset;
      append_quota_history({available("claude", {window("w", 40), window("x", 40)}, wrong)}, wrong);
      // Ten minutes after the right time, so with an offset of 0 the second sample just reaches
      // the 600000 ms gap and is kept although it changes by 1.
      const std::int64_t later = right + 10 * kMinute;
      append_quota_history({available("claude", {window("w", 41), window("x", 41)}, later)}, later);

      const auto stored = read_quota_history();
      auto holds = [&](const QuotaHistoryPoint& p) {
        return std::find(stored.begin(), stored.end(), p) != stored.end();
      };
      for (const auto& p : state.points) {
        // Retention is counted from the right time. Older points may be gone or still there, so
        // nothing is asked of them.
        if (p.sampled_at_unix_ms >= later - kHistoryRetentionMs) {
          EXPECT_TRUE(holds(p)) << what;
        }
      }
      // With an offset of one minute the samples are nine minutes apart and differ by 1, so the
      // second is refused. An offset of a day puts the wrong stamp 10 minutes less than a day
      // ahead, and the series waits. From 35 days on, the stamp is too far ahead to hold the
      // series back.
      const bool held_back = offset > 0 && offset <= kDay + 10 * kMinute;
      const auto right_point = [&](const char* id) {
        return QuotaHistoryPoint{"claude", id, "Sessão", 41.0, std::nullopt, std::nullopt, later};
      };
      EXPECT_EQ(holds(right_point("w")), !held_back) << what;
      EXPECT_EQ(holds(right_point("x")), !held_back) << what;
      // Points stamped far ahead are dropped once the points of the last day outnumber them.
      if (state.confirms_the_clock && offset > kDay + 10 * kMinute) {
        for (const auto& p : stored) EXPECT_LE(p.sampled_at_unix_ms, later + kDay) << what;
      }
      std::filesystem::remove(quota_history_path());
    }
  }
}

TEST_F(QuotaHistoryFileTest, LongIdsAndLabelsAndManyWindowsStayBounded) {
  std::vector<QuotaWindow> windows;
  windows.push_back(window(std::string(100'000, 'i'), 10));
  windows.push_back(window("long-label", 10));
  windows.back().label = std::string(100'000, 'L');
  for (int i = 0; i < 40; ++i) windows.push_back(window("m" + std::to_string(i), 10));
  append_quota_history({available("antigravity", windows)}, kNow);
  auto stored = read_quota_history();
  // The 16 are the overlong id, "long-label" and m0 to m13. An overlong id drops its window,
  // whereas an overlong label is cut to 256 bytes.
  ASSERT_EQ(stored.size(), 15u);  // the 16 first windows less the one with an overlong id
  EXPECT_EQ(stored[0].window_id, "long-label");
  EXPECT_EQ(stored[0].label.size(), 256u);
  // Each series now has a newest point, so the next refresh within ten minutes adds nothing.
  append_quota_history({available("antigravity", windows, kNow + 60'000)}, kNow + 60'000);
  EXPECT_EQ(read_quota_history().size(), 15u);
}

TEST_F(QuotaHistoryFileTest, QueryPeriodsFiltersAndLimit) {
  std::string text;
  // The extra millisecond puts each point just inside its day count, and the one for day 0 a
  // millisecond after kNow, which the query still returns.
  for (int day : {40, 31, 20, 9, 0}) text += history_line(point("w", kNow - day * kDay + 1, 1.0)) + "\n";
  // The line ends in \r\n to show that a carriage return does not spoil the point.
  text += history_line(QuotaHistoryPoint{"codex", "w", "L", 1.0, std::nullopt, std::nullopt, kNow}) + "\r\n";
  ASSERT_TRUE(core::create_folders(data()).ok());
  ASSERT_TRUE(core::write_file(quota_history_path(), text).ok());
  auto count = [](QuotaHistoryQuery q) { return query_quota_history(q, kNow).points.size(); };
  // The default period leaves out the points of 40 and 31 days, so three of "w" and the one of
  // codex remain.
  EXPECT_EQ(count({}), 4u);
  // Zero days does not mean an empty period: the point of day 0 and the codex one are returned.
  EXPECT_EQ(count({.days = 0}), 2u);
  // The 31-day point comes in, but the 40-day one stays out even with 90 days asked, as it is past
  // the retention.
  EXPECT_EQ(count({.days = 90}), 5u);
  EXPECT_EQ(count({.since_unix_ms = kNow - 10 * kDay}), 3u);
  // An early start does not widen the default period, so the result is the same four as without
  // it.
  EXPECT_EQ(count({.since_unix_ms = kNow - 60 * kDay}), 4u);
  EXPECT_EQ(count({.provider_id = "codex"}), 1u);
  // An empty filter is compared like any other id and matches nothing; it does not switch the
  // filter off.
  EXPECT_EQ(count({.window_id = ""}), 0u);

  std::string many;
  // Written straight to the file, because points a millisecond apart would not pass the sampling
  // rule. The limit drops the oldest 1000, so the first one returned has i = 1000, which is kNow -
  // 6000.
  for (int i = 0; i < 7000; ++i) many += history_line(point("m", kNow - 7000 + i, 1.0)) + "\n";
  ASSERT_TRUE(core::write_file(quota_history_path(), many).ok());
  const auto response = query_quota_history({}, kNow);
  ASSERT_EQ(response.points.size(), 6000u);
  EXPECT_EQ(response.points.front().sampled_at_unix_ms, kNow - 6000);
  EXPECT_EQ(response.retained_days, 35u);
}

TEST_F(QuotaHistoryFileTest, ADamagedHundredMegabyteHistoryIsReadOnlyAtItsEndAndCutBackByTheNextAppend) {
  ASSERT_TRUE(core::create_folders(data()).ok());
  {
    // The inner block closes the stream, so the data is flushed before the file size is read.
    std::ofstream file(quota_history_path(), std::ios::binary);
    file << history_line(point("w", kNow - 20 * kDay, 10.0)) << "\n";  // beyond the window read
    const std::string damage(1024 * 1024, 'x');                        // one line of 1 MiB
    for (int i = 0; i < 100; ++i) file << damage << "\n";
    file << history_line(point("w", kNow - 2 * kDay, 20.0)) << "\n";
  }
  ASSERT_GT(fs::file_size(quota_history_path()), 100u * 1024 * 1024);
  const auto before = query_quota_history({}, kNow).points;
  // The default period would include the 20-day-old point, as the query test above shows. Its
  // absence here proves that the reading covers just the end of the file.
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].used_percent, 20.0);
  append_quota_history({available("claude", {window("w", 30.0)})}, kNow);
  // The append rewrites a file this large down to the points it could read, so the damage does not
  // have to be skipped again by later reads.
  EXPECT_LE(fs::file_size(quota_history_path()), kHistoryWindowBytes / 2);
  const auto after = query_quota_history({}, kNow).points;
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].used_percent, 30.0);
}

}  // namespace
}  // namespace ondra::usage
