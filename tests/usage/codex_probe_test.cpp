/*
 * Checks how a Codex usage answer becomes quota windows, and which source a full reading takes it
 * from. The first tests hand JSON straight to the parsers under a fixed clock. The fixture tests
 * call read_codex_usage against a temporary home folder, a fake HTTP client and a fake
 * command-line tool. Together they show the order of sources: a request with the stored token,
 * then the session logs, then the app-server, each tried when the one before gives nothing. The
 * fake tool reads process variables while the probe reads env_, so a changed search path has to
 * reach both.
 */
#include "usage/probes/codex_probe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>

#include "probe_harness.hpp"
#include "usage/probes/codex_rate_limits.hpp"

namespace ondra::usage {
namespace {

using core::Json;
using testing::kNowMs;
using testing::kNowSeconds;
using testing::write_text;

// Every text a JSON value holds, at any depth.
std::vector<std::string> texts_of(const Json& value) {
  // A bare string is the end of the recursion and gives a list of one.
  if (value.is_string()) return {value.get<std::string>()};
  std::vector<std::string> texts;
  // Iterating an object yields its values, so key names are not collected. Numbers, booleans and
  // null fall through and give an empty list.
  if (value.is_structured())
    for (const auto& child : value) {
      auto inner = texts_of(child);
      texts.insert(texts.end(), inner.begin(), inner.end());
    }
  return texts;
}

// Parses one window as if the answer had arrived at the fixed clock, so relative resets count from
// kNowMs. The id and label are fixed because these tests look only at the numbers. Malformed JSON
// throws here and fails the test before the parser is reached.
std::optional<QuotaWindow> window_of(const std::string& json) {
  const Json value = Json::parse(json);
  return parse_codex_window("session", "Sessão", &value, CodexAnswerTimes::at(kNowMs));
}

TEST(CodexWindow, SharesResetsAndLengths) {
  // A share above the range is clamped: 130 becomes 100 used and 0 remaining. The length arrives
  // in seconds and is kept in minutes, 18000 / 60 = 300. The reset is an hour ahead, so there is
  // no renewal text.
  auto w = window_of(R"({"used_percent":130,"resets_at":)" + std::to_string(kNowSeconds + 3600) +
                     R"(,"limit_window_seconds":18000})");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->used_percent, 100.0);
  EXPECT_EQ(w->remaining_percent, 0.0);
  EXPECT_EQ(w->window_minutes, 300u);
  EXPECT_FALSE(w->reset_description.has_value());

  // A share that cannot be read gives no window at all instead of one at 0 %. A decimal comma is
  // not accepted in text.
  EXPECT_FALSE(window_of(R"({"usedPercent":"37,5"})"));
  // The first spelling present decides, even when it holds null, so the valid usedPercent beside
  // it is not consulted.
  EXPECT_FALSE(window_of(R"({"used_percent":null,"usedPercent":5})"));

  // Once the reset has passed, the reported 80 % belongs to a finished cycle: the share drops to 0
  // and the text says so, while the past reset time itself is kept.
  w = window_of(R"({"used_percent":80,"resets_at":)" + std::to_string(kNowSeconds - 60) + "}");
  EXPECT_EQ(w->used_percent, 0.0);
  EXPECT_EQ(w->remaining_percent, 100.0);
  EXPECT_EQ(w->reset_description, "Ciclo renovado");
  EXPECT_EQ(w->resets_at_unix_seconds, kNowSeconds - 60);

  // A reset falling exactly on the current second already counts as renewed.
  EXPECT_EQ(window_of(R"({"used_percent":5,"reset_after_seconds":0})")->reset_description, "Ciclo renovado");
  // A length of zero minutes is passed over and the next field is tried: 604800 / 60 = 10080
  // minutes, one week.
  EXPECT_EQ(window_of(R"({"used_percent":5,"window_minutes":0,"window_seconds":604800})")->window_minutes, 10080u);
  // Lengths are rounded to whole minutes. 0.4 rounds to 0, which counts as no length, while 299.5
  // given as text rounds up to 300.
  EXPECT_FALSE(window_of(R"({"used_percent":5,"window_minutes":0.4})")->window_minutes.has_value());
  EXPECT_EQ(window_of(R"({"used_percent":5,"windowMinutes":"299.5"})")->window_minutes, 300u);

  // An unreadable absolute reset does not block the relative one, so the result is 60 seconds from
  // now and the share stays at 5.
  w = window_of(R"({"used_percent":5,"resets_at":"tomorrow","resets_in_seconds":60})");
  EXPECT_EQ(w->resets_at_unix_seconds, kNowSeconds + 60);
  EXPECT_EQ(w->used_percent, 5.0);
  // Between two spellings of the same absolute field the first one present wins, even unreadable.
  // The valid resetsAt is ignored and the window has no reset time.
  w = window_of(R"({"used_percent":5,"resets_at":"tomorrow","resetsAt":"2099-01-01T00:00:00Z"})");
  EXPECT_FALSE(w->resets_at_unix_seconds.has_value());
}

// Converting a huge double to a 64-bit integer, or adding the clock to the largest one, would
// overflow and could land in the past. The window would then look renewed and its used share would
// vanish, so the test asks for a future time and an untouched 50 %.
TEST(CodexWindow, AResetBeyondAnyClockIsFarInTheFutureNotRenewed) {
  struct Case {
    const char* window;
    const char* what;
  };
  const Case cases[] = {
      {R"({"used_percent":50,"reset_after_seconds":1e300})", "1e300 s ahead"},
      {R"({"used_percent":50,"resetsInSeconds":9.3e18})", "9.3e18 s ahead"},
      {R"({"used_percent":50,"resets_in_seconds":"9223372036854775807"})", "the largest signed seconds, as text"},
      {R"({"used_percent":50,"resets_at":1e300})", "an absolute time of 1e300"},
  };
  for (const Case& c : cases) {
    // The exact reset time is left open; it only has to exist and lie after the clock.
    const auto w = window_of(c.window);
    ASSERT_TRUE(w) << c.what;
    EXPECT_EQ(w->used_percent, 50.0) << c.what;
    EXPECT_EQ(w->remaining_percent, 50.0) << c.what;
    EXPECT_FALSE(w->reset_description.has_value()) << c.what;
    ASSERT_TRUE(w->resets_at_unix_seconds) << c.what;
    EXPECT_GT(*w->resets_at_unix_seconds, kNowSeconds) << c.what;
  }
  // An oversized window length saturates at the largest unsigned value instead of wrapping round.
  EXPECT_EQ(window_of(R"({"used_percent":5,"window_minutes":1e300})")->window_minutes, UINT64_MAX);
}

// A window the answer says is 90 % used stays 90 % used unless its reset has passed, in
// whichever encoding the reset comes: seconds and milliseconds are told apart by which
// reading lies near now, so a far "no end" in seconds is not milliseconds of 1978.
TEST(CodexWindow, ResetEncodingsKeepTheUsedShare) {
  constexpr std::int64_t kNoEnd = 253402300799;  // 9999-12-31T23:59:59Z
  const auto number = [](std::int64_t value) { return std::to_string(value); };
  struct Case {
    std::string reset;  // the JSON value of resets_at
    std::optional<std::int64_t> resets_at;
    bool renewed;
  };
  // Each row pairs one encoding with the second it must resolve to. For example, an hour ahead in
  // milliseconds is 1760003600000 and must come out as 1760003600. The rows at 10000000000 and one
  // above it stay in seconds on both sides, so no jump hides at that round number. The last row is
  // 3200 seconds before the fixed clock, hence renewed.
  const Case cases[] = {
      {number(kNowSeconds + 3600), kNowSeconds + 3600, false},
      {number(kNowSeconds - 60), kNowSeconds - 60, true},
      {number((kNowSeconds + 3600) * 1000), kNowSeconds + 3600, false},
      {number((kNowSeconds - 60) * 1000), kNowSeconds - 60, true},
      {number((kNowSeconds - 3 * 365 * 86400) * 1000), kNowSeconds - 3 * 365 * 86400, true},
      {number(kNowSeconds + 30 * 86400) + ".5", kNowSeconds + 30 * 86400, false},
      {'"' + number(kNowSeconds + 600) + '"', kNowSeconds + 600, false},
      {'"' + number((kNowSeconds + 600) * 1000) + '"', kNowSeconds + 600, false},
      {number(kNoEnd), kNoEnd, false},
      {'"' + number(kNoEnd) + '"', kNoEnd, false},
      {R"("9999-12-31T23:59:59Z")", kNoEnd, false},
      {R"(" 9999-12-31T23:59:59.999+00:00 ")", kNoEnd, false},
      {number(kNoEnd * 1000), kNoEnd * 1000, false},  // far ahead either way
      {"10000000000", 10000000000, false},
      {"10000000001", 10000000001, false},
      {"4102444800", 4102444800, false},  // 2100-01-01 in seconds
      {"-20000000000", -20000000000, true},
      {R"("2025-10-09T08:00:00Z")", 1759996800, true},
  };
  for (const Case& c : cases) {
    // The reset is pasted in as raw JSON, so one template serves bare numbers and quoted text
    // alike.
    const auto w = window_of(R"({"used_percent":90,"resets_at":)" + c.reset + "}");
    ASSERT_TRUE(w) << c.reset;
    EXPECT_EQ(w->resets_at_unix_seconds, c.resets_at) << c.reset;
    // Share and renewal text must agree: a renewed window shows 0 with a text, any other keeps 90
    // without one.
    EXPECT_EQ(w->used_percent, c.renewed ? 0.0 : 90.0) << c.reset;
    EXPECT_EQ(w->reset_description.has_value(), c.renewed) << c.reset;
  }
}

// A relative reset counts from the moment of the answer: a session log written three days ago
// with "resets in one hour" has long renewed; a log dated ahead of the clock counts from now.
TEST(CodexWindow, ARelativeResetCountsFromTheAnswersOwnTime) {
  // One parsed value serves both calls, so the only difference between the two results is the time
  // of the answer.
  const Json value = Json::parse(R"({"used_percent":90,"resets_in_seconds":3600})");
  const std::int64_t three_days = 3 * 86'400'000;
  // The pair holds the current time and the time of the answer. Three days are 259200 seconds, so
  // the reset lies 259200 - 3600 = 255600 seconds in the past and the window has renewed.
  auto old = parse_codex_window("session", "Sessão", &value, {kNowMs, kNowMs - three_days});
  EXPECT_EQ(old->resets_at_unix_seconds, kNowSeconds - three_days / 1000 + 3600);
  EXPECT_EQ(old->used_percent, 0.0);
  // An answer time in the future is pulled back to the clock. Otherwise the reset would land three
  // days and an hour ahead instead of one hour.
  auto ahead = parse_codex_window("session", "Sessão", &value, {kNowMs, kNowMs + three_days});
  EXPECT_EQ(ahead->resets_at_unix_seconds, kNowSeconds + 3600);
  EXPECT_EQ(ahead->used_percent, 90.0);
}

// Guards against an answer that would flood the card with windows. The extra limits are taken in
// name order up to the cap, and the main limit does not count towards it.
TEST(CodexRateLimits, ThePerLimitMapGivesAtMostSixLimits) {
  Json answer = Json::parse(R"({"rate_limits":{"primary":{"used_percent":1}}})");
  Json map = Json::object();
  // Starting at 10000 gives every name five digits, so name order equals number order and the
  // survivors can be predicted.
  for (int i = 0; i < 5000; ++i)
    map["limit-" + std::to_string(10000 + i)] =
        Json::parse(R"({"primary":{"used_percent":2},"secondary":{"used_percent":3}})");
  answer["rate_limits_by_limit_id"] = map;
  const auto usage = parse_codex_rate_limits(answer, "s", CodexAnswerTimes::at(kNowMs));
  ASSERT_TRUE(usage);
  // One main window plus two for each kept limit: with six limits that is 1 + 2 * 6 = 13. The kept
  // names run from limit-10000 to limit-10005.
  ASSERT_EQ(usage->windows.size(), 1u + 2 * kMostCodexExtraLimits);
  EXPECT_EQ(usage->windows[1].id, "limit-10000-session");
  EXPECT_EQ(usage->windows.back().id, "limit-10005-weekly");
}

TEST(CodexRateLimits, WindowsPlanAndCredits) {
  // One answer mixes the variants the parser has to accept: padded text, a window under its longer
  // key, a balance given as text, and a map holding a non-object entry.
  const Json answer = Json::parse(R"({
    "plan_type": " pro ",
    "rate_limits": {"primary": {"used_percent": 10}, "secondary_window": {"used_percent": 38},
                    "credits": {"has_credits": true, "balance": "15"}},
    "additional_rate_limits": {
      "model-x": {"limit_name": "  Premium ", "primary": {"used_percent": 3}},
      "CODEX": {"primary": {"used_percent": 1}},
      "codex": {"primary": {"used_percent": 1}},
      "alpha": {"secondary": {"used_percent": 9}},
      "broken": 7
    },
    "rate_limit_reset_credits": {"available_count": 2}
  })");
  auto usage = parse_codex_rate_limits(answer, "fonte", CodexAnswerTimes::at(kNowMs));
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->status, "available");
  EXPECT_EQ(usage->source, "fonte");
  EXPECT_EQ(usage->environment, "Windows · assinatura única");
  EXPECT_EQ(usage->plan, "pro");
  EXPECT_EQ(usage->credits_remaining, 15.0);
  // The answer names a balance but no total, so the total stays absent and is not filled in from
  // the balance.
  EXPECT_FALSE(usage->credits_total.has_value());
  EXPECT_EQ(usage->reset_credits_available, 2u);
  std::vector<std::string> ids, labels;
  for (const auto& w : usage->windows) {
    ids.push_back(w.id);
    labels.push_back(w.label);
  }
  // The extra limits come out by name, alpha before model-x, whatever their order in the text. An
  // entry named codex in either case is dropped, since the main windows already stand for it, and
  // the entry holding 7 is skipped without spoiling the rest.
  EXPECT_EQ(ids, (std::vector<std::string>{"session", "weekly", "alpha-weekly", "model-x-session"}));
  // A limit_name replaces the key in the label, trimmed, but the id keeps using the key. Without a
  // limit_name the key serves for both.
  EXPECT_EQ(labels, (std::vector<std::string>{"Sessão", "Semanal", "alpha · semanal", "Premium · sessão"}));
}

TEST(CodexRateLimits, CreditFlagsAndNothingWithoutWindows) {
  // An explicit "no credits" flag outranks the balance, so 15 becomes 0. A negative balance or a
  // credits value that is not an object means unknown, which is different from zero.
  const std::vector<std::pair<const char*, std::optional<double>>> cases = {
      {R"({"has_credits":false,"balance":"15"})", 0.0},
      {R"({"hasCredits":true,"balance":"15"})", 15.0},
      {R"({"balance":-2})", std::nullopt},
      {R"("none")", std::nullopt},
  };
  for (const auto& [credits, expected] : cases) {
    // Here the windows and credits sit at the top level, without a rate_limits wrapper, and are
    // still found.
    const Json answer = Json::parse(std::string(R"({"primary":{"used_percent":1},"credits":)") + credits + "}");
    EXPECT_EQ(parse_codex_rate_limits(answer, "s", CodexAnswerTimes::at(kNowMs))->credits_remaining, expected)
        << credits;
  }
  // Credits alone do not make a reading: without at least one readable window the parser returns
  // nothing, which also holds for a null answer and for a window whose share is not a number.
  EXPECT_FALSE(parse_codex_rate_limits(Json::parse(R"({"credits":{"balance":3}})"), "s", CodexAnswerTimes::at(kNowMs)));
  EXPECT_FALSE(parse_codex_rate_limits(Json(nullptr), "s", CodexAnswerTimes::at(kNowMs)));
  EXPECT_FALSE(parse_codex_rate_limits(Json::parse(R"({"rate_limits":{"primary":{"used_percent":"x"}}})"), "s",
                                       CodexAnswerTimes::at(kNowMs)));
}

// Gives each test an empty Codex home and a well-behaved fake codex on the search path. With no
// token and no logs written, a reading therefore ends at the app-server; each test adds the files
// that make an earlier source answer.
class CodexProbeTest : public testing::ProbeTest {
 protected:
  // The base set-up has to run first, because it creates root_, from which the paths below are
  // built.
  void SetUp() override {
    ProbeTest::SetUp();
    home_ = root_ / "codex-home";
    env_["CODEX_HOME"] = home_.string();
    // A path prefix, not a file: the tests read the recordings back from codex.input and
    // codex.args beside it.
    test_support::set_environment("FAKE_CODEX_LOG", (root_ / "codex").string());
    test_support::set_environment("FAKE_CODEX_MODE", "normal");
    use_tools({"codex"});
    // The probe's environment is the env_ map, not the process, so the path that use_tools has
    // just set must be copied over. A test that calls use_tools again has to repeat this line.
    env_["PATH"] = std::getenv("PATH");
  }

  // A log written `age_seconds` before the probe's clock.
  void log_file(const std::string& relative, const std::string& content, std::int64_t age_seconds) {
    // The time is set after the text, since writing stamps the file with the machine's real time.
    // A negative age gives a file dated ahead of the fixed clock.
    const auto path = home_ / relative;
    write_text(path, content);
    const std::chrono::sys_time<std::chrono::milliseconds> now{std::chrono::milliseconds(kNowMs)};
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(now - std::chrono::seconds(age_seconds)));
  }

  // One log record with both windows nested under payload, as the log reader expects. It has no
  // line break, so callers add one when they join records.
  static std::string log_line(int session, int week) {
    return R"({"type":"event","payload":{"rate_limits":{"primary":{"used_percent":)" + std::to_string(session) +
           R"(},"secondary":{"used_percent":)" + std::to_string(week) + "}}}}";
  }

  // What the fake app-server received on its input, byte for byte. A recording that does not exist
  // reads as an empty string.
  std::string codex_input() const {
    std::ifstream in(root_ / "codex.input");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path home_;
};

TEST_F(CodexProbeTest, HomeFolder) {
  EXPECT_EQ(codex_home(context()), home_.string());
  // An empty CODEX_HOME counts as unset, so the folder falls back to .codex under the user
  // profile.
  env_["CODEX_HOME"] = "";
  env_["USERPROFILE"] = "/perfil";
  EXPECT_EQ(codex_home(context()), "/perfil/.codex");
}

TEST_F(CodexProbeTest, OfficialRequestWithTheStoredToken) {
  // The nested token wins over the top-level one and is trimmed before use. The empty account id
  // must lead to no header at all, not to an empty one.
  write_text(home_ / "auth.json", R"({"tokens":{"access_token":"  tok-1  ","account_id":""},"access_token":"top"})");
  http_->answer(200, R"({"rate_limit":{"primary_window":{"used_percent":42,"limit_window_seconds":18000}},)"
                     R"("plan_type":"plus"})");
  const auto usage = read_codex_usage(context());
  ASSERT_EQ(usage.status, "available");
  EXPECT_EQ(usage.source, "ChatGPT oficial · /backend-api/wham/usage");
  EXPECT_EQ(usage.plan, "plus");
  EXPECT_EQ(usage.windows.at(0).used_percent, 42.0);
  EXPECT_EQ(usage.sampled_at_unix_ms, kNowMs);
  EXPECT_EQ(http_->requests[0].url, "https://codex.test/backend-api/wham/usage");
  EXPECT_EQ(http_->header(0, "Authorization"), "Bearer tok-1");
  EXPECT_EQ(http_->header(0, "User-Agent"), "codex");
  EXPECT_EQ(http_->header(0, "ChatGPT-Account-Id"), "<absent>");

  // The flat camel-case form of the file works too, and its account id is sent trimmed.
  write_text(home_ / "auth.json", R"({"accessToken":"t","accountId":" acc "})");
  http_->answer(200, R"({"primary":{"used_percent":1}})");
  read_codex_usage(context());
  // The client keeps the requests of both readings, so the second one is at index 1.
  EXPECT_EQ(http_->header(1, "ChatGPT-Account-Id"), "acc");
}

TEST_F(CodexProbeTest, TokensThatAreNotAnObjectSkipTheRequest) {
  // A tokens entry of the wrong type ends the search for a token: the valid access_token beside it
  // is not used as a fallback. The empty request list proves that nothing was sent.
  write_text(home_ / "auth.json", R"({"tokens":"x","access_token":"top"})");
  log_file("sessions/2025/10/09/a.jsonl", log_line(5, 6), 10);
  const auto usage = read_codex_usage(context());
  EXPECT_TRUE(http_->requests.empty());
  EXPECT_EQ(usage.source, "Último registro local do Codex");
}

TEST_F(CodexProbeTest, RefusedRequestFallsSilentlyToTheLogs) {
  write_text(home_ / "auth.json", R"({"tokens":{"access_token":"t"}})");
  // The refused answer carries a readable window on purpose. If the status were ignored, the test
  // would see 99 instead of the log's reading.
  http_->answer(401, R"({"primary":{"used_percent":99}})");
  // The last reading in a log counts, so 12 and 40 replace 10 and 38, and the line that is not
  // JSON is stepped over.
  log_file("sessions/2025/10/09/rollout.jsonl", log_line(10, 38) + "\n" + "noise\n" + log_line(12, 40) + "\n", 100);
  const auto usage = read_codex_usage(context());
  ASSERT_EQ(usage.status, "available");
  EXPECT_EQ(usage.source, "Último registro local do Codex");
  EXPECT_EQ(usage.windows.at(0).used_percent, 12.0);
  EXPECT_EQ(usage.windows.at(1).used_percent, 40.0);
  // The time is read back from the file because a file system may store it more coarsely than it
  // was set. One millisecond of slack covers the conversion.
  const auto written = std::filesystem::last_write_time(home_ / "sessions/2025/10/09/rollout.jsonl");
  const auto written_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::file_clock::to_sys(written).time_since_epoch())
          .count();
  EXPECT_NEAR(static_cast<double>(*usage.sampled_at_unix_ms), static_cast<double>(written_ms), 1.0);
  // The refusal stays silent: no text of the record mentions it (numbers such as the sample
  // time may hold those digits by chance).
  EXPECT_THAT(texts_of(to_json(usage)), ::testing::Each(::testing::Not(::testing::HasSubstr("401"))));
}

TEST_F(CodexProbeTest, ALogsTimesCountFromTheLogNeverFromAheadOfTheClock) {
  const std::string line = R"({"payload":{"rate_limits":{"primary":{"used_percent":90,"resets_in_seconds":3600}}}})";
  struct Case {
    std::int64_t age_seconds;  // negative: dated ahead of the clock
    double used;
    std::int64_t sampled_ms;
  } cases[] = {
      {3 * 86400, 0.0, kNowMs - 3 * 86'400'000},  // renewed long ago
      {600, 90.0, kNowMs - 600'000},
      {-86400, 90.0, kNowMs},  // from another machine's clock: sampled now
  };
  for (const Case& c : cases) {
    // Each pass overwrites the same file, so exactly one log with one age exists at a time.
    log_file("sessions/2025/10/09/rollout.jsonl", line + "\n", c.age_seconds);
    const auto usage = read_codex_usage(context());
    ASSERT_EQ(usage.status, "available") << c.age_seconds;
    EXPECT_EQ(usage.windows.at(0).used_percent, c.used) << c.age_seconds;
    EXPECT_EQ(usage.sampled_at_unix_ms, c.sampled_ms) << c.age_seconds;
  }
}

// This machine's listings handed out in another file system's order, honouring the budget
// as a real listing does: by name as NTFS lists (and backwards), or by a hash of the name as
// ext4 does.
class ReorderedListings : public platform::DirectoryReader {
 public:
  enum class Order { by_name, by_name_backwards, by_hash };
  explicit ReorderedListings(Order order) : order_(order) {}
  // Single-path questions go straight to the real reader; only the order of listings is changed.
  bool exists(const std::string& path) override { return real().exists(path); }
  std::optional<platform::EntryMetadata> read_metadata(const std::string& path) override {
    return real().read_metadata(path);
  }
  std::string display_text(std::string_view native) override { return real().display_text(native); }
  platform::Listing list_directory(const std::string& path, std::vector<platform::DirectoryEntry>& entries,
                                   const platform::ListingBudget& budget) override {
    // The whole folder is fetched first, and the caller's budget is applied after sorting. With
    // the budget passed on, the machine's own order would decide which entries survive the cut,
    // and the order under test would have no effect.
    std::vector<platform::DirectoryEntry> all;
    auto whole = platform::ListingBudget::whole();
    // The link rule is carried over because it affects what is listed, not how much of it.
    whole.follow_final_link = budget.follow_final_link;
    const auto listed = real().list_directory(path, all, whole);
    if (!listed) return listed;
    const auto hash = [](const std::string& name) { return std::hash<std::string>{}(name); };
    std::sort(all.begin(), all.end(), [&](const auto& a, const auto& b) {
      switch (order_) {
        case Order::by_name:
          return a.name < b.name;
        case Order::by_name_backwards:
          return a.name > b.name;
        // Leaves the switch for the hash comparison below, which also gives the function a return
        // on every path.
        case Order::by_hash:
          break;
      }
      return hash(a.name) < hash(b.name);
    });
    entries.clear();
    for (auto& entry : all) {
      // The budget is asked before each entry is added, so a folder that fits exactly is not
      // reported as cut short. The second flag carries that report.
      if (!budget.allows(entries.size())) return {true, true};
      entries.push_back(std::move(entry));
    }
    return {true, false};
  }

 private:
  static platform::DirectoryReader& real() { return platform::system_directory_reader(); }
  Order order_;
};

// Thousands of old logs beside or before the newest ones: every listing order leads the walk
// to the newest log, whose reading (7 %) the card shows, never an old one (100 %).
TEST_F(CodexProbeTest, TheWalkFindsTheNewestLogsInAnyListingOrder) {
  const std::string old_reading = log_line(100, 100);
  struct Layout {
    const char* what;
    std::function<void()> make;
  };
  const Layout layouts[] = {
      {"a day folder of 3000 logs named in time order",
       [&] {
         // Four padded digits make name order equal time order. The newest log, number 2999 at one
         // second old, is therefore listed last by name and first backwards, so a walk that
         // trusted either end would fail in one of the orders.
         for (int i = 0; i < 3000; ++i) {
           char name[64];
           std::snprintf(name, sizeof name, "sessions/2025/10/09/rollout-%04d.jsonl", i);
           log_file(name, i == 2999 ? log_line(7, 7) : old_reading, 3000 - i);
         }
       }},
      {"3000 old loose logs beside today's tree",
       [&] {
         // The loose logs start at 30 days old and grow a second older each, so the one from
         // today, 60 seconds old, is clearly the newest although it lies three folders deeper.
         for (int i = 0; i < 3000; ++i)
           log_file("sessions/old-" + std::to_string(i) + ".jsonl", old_reading, 30 * 86400 + i);
         log_file("sessions/2025/10/09/today.jsonl", log_line(7, 7), 60);
       }},
  };
  for (const Layout& layout : layouts) {
    // Without this the newest log of the previous layout would remain and could supply the
    // expected 7 by itself.
    std::filesystem::remove_all(home_ / "sessions");
    layout.make();
    using Order = ReorderedListings::Order;
    for (const auto order : {Order::by_name, Order::by_name_backwards, Order::by_hash}) {
      // The context keeps only a pointer to this reader, so it has to live until the reading is
      // done.
      ReorderedListings listings(order);
      auto probe_context = context();
      probe_context.directories = &listings;
      const auto usage = read_codex_usage(probe_context);
      ASSERT_EQ(usage.status, "available") << layout.what;
      EXPECT_EQ(usage.windows.at(0).used_percent, 7.0) << layout.what << ", listing order " << static_cast<int>(order);
    }
  }
}

TEST_F(CodexProbeTest, NewestLogsFirstAndANullReadingMovesOn) {
  // From newest to oldest: notes.txt is ignored for its extension, new.jsonl has no reading, and
  // nulled.jsonl ends in a null that cancels its earlier 1 %. The first usable log is the archived
  // one with 33, which also shows that both folders share a single order by time.
  log_file("sessions/new.jsonl", "{\"x\":1}\n", 10);
  log_file("sessions/nulled.jsonl", log_line(1, 1) + "\n" + R"({"payload":{"rate_limits":null}})" + "\n", 20);
  log_file("archived_sessions/old.jsonl", log_line(33, 44), 30);
  log_file("archived_sessions/older.jsonl", log_line(55, 66), 40);
  log_file("sessions/notes.txt", log_line(77, 77), 5);
  const auto usage = read_codex_usage(context());
  ASSERT_EQ(usage.status, "available");
  EXPECT_EQ(usage.windows.at(0).used_percent, 33.0);
}

TEST_F(CodexProbeTest, AnEndlessLineInALogIsDroppedUnread) {
  // A later reading inside a line far longer than any rate-limit line: read on, never kept.
  const std::string endless = R"({"payload":{"rate_limits":{"primary":{"used_percent":99}},"pad":")" +
                              std::string(8 * 1024 * 1024, 'x') + "\"}}";
  // The oversized line comes last and holds 99, so it would win if it were parsed. The reading
  // before it, 21, must survive, and not the first one, 10.
  log_file("sessions/rollout.jsonl", log_line(10, 20) + "\n" + log_line(21, 22) + "\n" + endless + "\n", 10);
  const auto usage = read_codex_usage(context());
  ASSERT_EQ(usage.status, "available");
  EXPECT_EQ(usage.windows.at(0).used_percent, 21.0);
}

TEST_F(CodexProbeTest, AnUnopenableNewestLogEndsTheLogSource) {
#ifndef _WIN32
  // Removing the permissions does not stop root from reading the file, so the situation under test
  // cannot be produced there.
  if (::geteuid() == 0) GTEST_SKIP() << "root opens every file";
#endif
  log_file("sessions/locked.jsonl", log_line(1, 2), 10);
  std::filesystem::permissions(home_ / "sessions/locked.jsonl", std::filesystem::perms::none);
  // A readable older log is present, yet it is not used: failing to open the newest one gives up
  // the logs as a whole, and the reading moves on to the app-server.
  log_file("sessions/older.jsonl", log_line(3, 4), 20);
  const auto usage = read_codex_usage(context());
  EXPECT_EQ(usage.source, "Codex app-server · account/rateLimits/read");
}

TEST_F(CodexProbeTest, AppServerConversation) {
  // With neither auth.json nor logs in the home folder, the app-server is the source left to ask.
  const auto usage = read_codex_usage(context());
  ASSERT_EQ(usage.status, "available") << usage.unavailable_reason.value_or("");
  EXPECT_EQ(usage.source, "Codex app-server · account/rateLimits/read");
  EXPECT_EQ(usage.plan, "plus");
  EXPECT_EQ(usage.windows.at(0).used_percent, 25.0);
  EXPECT_EQ(usage.windows.at(0).window_minutes, 300u);
  // The comparison is exact, covering key order, the null params and the line break that ends each
  // message. The initialize request has to come before the read.
  EXPECT_EQ(codex_input(),
            R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"ondra","version":"1.0.0"}}})"
            "\n"
            R"({"id":2,"method":"account/rateLimits/read","params":null})"
            "\n");
  // The recorded command line shows that the configuration override stands before the subcommand.
  std::ifstream args(root_ / "codex.args");
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, R"(-c service_tier="flex" app-server)");
}

TEST_F(CodexProbeTest, AppServerFailures) {
  // Each mode makes the fake server fail at a different point, and each has its own reason. The
  // last one is an answer that arrives but holds no windows, which must not be reported as a
  // failed conversation.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"refuse", "Leitura não confirmada: o app-server recusou a consulta."},
      {"quit", "Leitura não confirmada: o app-server encerrou antes de responder."},
      {"noresult", "Leitura não confirmada: resposta sem resultado."},
      {"empty", "A conta respondeu, mas não expôs cotas de assinatura."},
  };
  for (const auto& [mode, reason] : cases) {
    test_support::set_environment("FAKE_CODEX_MODE", mode);
    const auto usage = read_codex_usage(context());
    EXPECT_EQ(usage.status, "unavailable") << mode;
    // A failed reading names the source without the method, and carries no sample time because
    // nothing was sampled.
    EXPECT_EQ(usage.source, "Codex app-server") << mode;
    EXPECT_EQ(usage.unavailable_reason, reason) << mode;
    EXPECT_FALSE(usage.sampled_at_unix_ms.has_value()) << mode;
  }
}

TEST_F(CodexProbeTest, ASilentAppServerEndsAtItsBound) {
  test_support::set_environment("FAKE_CODEX_MODE", "silent");
  // Only the wait for the first reply is shortened. The other bounds keep their generous values,
  // so the elapsed time speaks for this one alone.
  auto c = context();
  c.bounds.app_server_initialize =
      testing::measured_bound(std::chrono::milliseconds(400), ChildBounds{}.app_server_initialize);
  // A steady clock is used because an adjustment of the system time during the wait would distort
  // the measurement.
  const auto started = std::chrono::steady_clock::now();
  const auto usage = read_codex_usage(c);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(usage.unavailable_reason, "Leitura não confirmada: tempo limite ao consultar o app-server.");
  // Not sooner than its bound, whatever the machine's speed; a wait that were not bounded
  // would never answer (the silent server sleeps for ten minutes).
  EXPECT_GE(took, c.bounds.app_server_initialize);
}

TEST_F(CodexProbeTest, ExecutableFromWhereOrNone) {
  // Replaces the fixture's search path, so codex can now be found only through the answer of the
  // where tool.
  use_tools({"where"});
  env_["PATH"] = std::getenv("PATH");
  // The first line names a folder, which cannot be run, and the second has blanks around the path.
  // The probe has to pass over the first and trim the second.
  test_support::set_environment("FAKE_WHERE_OUTPUT",
                                std::string(USAGE_TEST_TOOLS) + "\n  " + USAGE_TEST_TOOLS + "/codex/codex  ");
  EXPECT_EQ(read_codex_usage(context()).source, "Codex app-server · account/rateLimits/read");
  // With the folder as the only line there is no candidate left, and the reason says the tool was
  // not found.
  test_support::set_environment("FAKE_WHERE_OUTPUT", USAGE_TEST_TOOLS);
  EXPECT_EQ(read_codex_usage(context()).unavailable_reason, "Leitura não confirmada: CLI não encontrada.");
}

TEST_F(CodexProbeTest, BundledExecutableUnderLocalAppData) {
  // Neither codex nor the fake where is on the path now, which leaves the bundled location under
  // the local application folder.
  use_tools({});
  env_["PATH"] = std::getenv("PATH");
  const auto bundled = root_ / "local/OpenAI/Codex/bin/codex.exe";
  // Copying a file does not create missing folders, so they have to exist first.
  std::filesystem::create_directories(bundled.parent_path());
  std::filesystem::copy_file(std::string(USAGE_TEST_TOOLS) + "/codex/codex", bundled);
  env_["LOCALAPPDATA"] = (root_ / "local").string();
  EXPECT_EQ(read_codex_usage(context()).source, "Codex app-server · account/rateLimits/read");
  // The copied file stays in place. Taking away the variable alone makes the lookup fail, which
  // proves that the first success came through it.
  env_.erase("LOCALAPPDATA");
  EXPECT_EQ(read_codex_usage(context()).unavailable_reason, "Leitura não confirmada: CLI não encontrada.");
}

}  // namespace
}  // namespace ondra::usage
