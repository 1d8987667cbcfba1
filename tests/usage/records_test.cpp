/*
 * Fixes the JSON form of a usage report and the rules for reading it back. The compact text is
 * compared byte for byte, and the pretty text by parsing it and comparing the result with the
 * report it came from. Reading tolerates unknown keys and absent optional ones, but answers a
 * wrong type, a duplicate key or broken syntax with an empty optional for the whole report. The
 * last tests check the entries that come from the provider table without a reading.
 */
#include "usage/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ondra::usage {
namespace {

// The two windows complement each other: the first has its numbers and no reason, the second a
// reason and no numbers. A round trip thus covers optional fields both present and absent, and the
// failed codex entry adds one without windows.
SubscriptionUsageReport sample_report() {
  ProviderUsage claude = blank_provider_usage("claude", "Claude Code", "Assinatura Anthropic", "Fonte", "Motivo");
  claude.status = "available";
  claude.plan = "max";
  claude.environment = "WSL Ubuntu";
  // The blank entry was given a reason, which has to be cleared for an available provider.
  claude.unavailable_reason.reset();
  claude.credits_remaining = 2.5;
  claude.credits_total = 10;
  claude.credits_used = 7.5;
  claude.reset_credits_available = 3;
  claude.sampled_at_unix_ms = 1700000000123;
  claude.windows.push_back(QuotaWindow{"session", "Sessão", 12.5, 87.5, 300, 1700000500, "em 2 h", std::nullopt});
  claude.windows.push_back(QuotaWindow{"weekly", "Semanal", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, "sem leitura"});
  SubscriptionUsageReport report;
  report.providers = {claude, failed_provider_usage("codex")};
  report.sampled_at_unix_ms = 1700000000999;
  report.duration_ms = 42;
  report.scan_status = "ready";
  return report;
}

TEST(UsageRecords, CompactFormWritesEveryKeyInOrder) {
  SubscriptionUsageReport report;
  report.providers = {failed_provider_usage("opencode-go")};
  report.sampled_at_unix_ms = 5;
  report.scan_status = "ready";
  // The first piece uses the delimiter x because its text contains )" after USD, which would end a
  // plain raw string early.
  EXPECT_EQ(
      report_compact_text(report),
      R"x({"providers":[{"id":"opencode-go","provider":"OpenCode Go","subtitle":"Assinatura de modelos Open (USD)",)x"
      R"("plan":null,"environment":null,"status":"unavailable","windows":[],"creditsRemaining":null,)"
      R"("creditsTotal":null,"creditsUsed":null,"resetCreditsAvailable":null,"sampledAtUnixMs":null,)"
      R"("source":"Leitura oficial","unavailableReason":"Consulta falhou.","disabled":false}],)"
      R"("sampledAtUnixMs":5,"durationMs":0,)"
      R"("privacyNote":"Consultas locais e oficiais; credenciais nunca são retornadas à interface.",)"
      R"("scanStatus":"ready"})");
  // The size is in bytes: the note has 74 characters, and ã and à take two bytes each.
  EXPECT_EQ(kPrivacyNote.size(), 76u);
}

TEST(UsageRecords, WindowKeysInOrder) {
  // The whole number 50 must be written as 50.0, since percentages are floating point, while the
  // minutes stay an integer. A negative reset time is written as it is.
  const QuotaWindow window{"session", "Sessão", 50, 50, 300, -3, std::nullopt, std::nullopt};
  EXPECT_EQ(core::dump_compact(to_json(window)),
            R"({"id":"session","label":"Sessão","usedPercent":50.0,"remainingPercent":50.0,"windowMinutes":300,)"
            R"("resetsAtUnixSeconds":-3,"resetDescription":null,"unavailableReason":null})");
}

TEST(UsageRecords, PrettyFormReadsBackEqual) {
  const auto report = sample_report();
  const std::string text = report_pretty_text(report);
  EXPECT_NE(text.find("\n  \"providers\": [\n"), std::string::npos);
  EXPECT_FALSE(text.ends_with("\n"));
  const auto reread = parse_subscription_usage_report(text);
  ASSERT_TRUE(reread.has_value());
  // Compares the whole report, so a field that is written but not read back shows up as a
  // difference.
  EXPECT_EQ(*reread, report);
}

TEST(UsageRecords, NonFiniteCreditsAreWrittenNullAndReadBackAbsent) {
  auto report = sample_report();
  // JSON has no form for NaN or infinity, so both become null. The reread report cannot be
  // compared with the original here, because NaN is not equal even to itself; the fields are
  // checked one by one instead.
  report.providers[0].credits_remaining = std::numeric_limits<double>::quiet_NaN();
  report.providers[0].credits_total = std::numeric_limits<double>::infinity();
  const std::string text = report_compact_text(report);
  EXPECT_NE(text.find(R"("creditsRemaining":null,"creditsTotal":null,"creditsUsed":7.5)"), std::string::npos);
  const auto reread = parse_subscription_usage_report(text);
  ASSERT_TRUE(reread.has_value());
  EXPECT_FALSE(reread->providers[0].credits_remaining.has_value());
  EXPECT_FALSE(reread->providers[0].credits_total.has_value());
}

// The keys around the entry are valid and complete, so when a text built here is refused, the
// cause lies in the entry.
std::string with_entry(const std::string& entry) {
  return R"({"providers":[)" + entry +
         R"(],"sampledAtUnixMs":1,"durationMs":2,"privacyNote":"n","scanStatus":"ready"})";
}

// Ends after a comma with the object still open. The caller has to add the source, the windows and
// the closing brace.
const char* const kEntryHead = R"({"id":"claude","provider":"Claude Code","subtitle":"s","status":"available",)";

TEST(UsageRecords, ReadingToleratesMissingOptionalsAndExtraKeys) {
  // Blank lines after the value are accepted; the test below shows that a second value is not.
  const auto report = parse_subscription_usage_report(
      with_entry(std::string(kEntryHead) + R"("source":"x","extra":{"a":1},"windows":[{"id":"w","label":"W",)"
                                           R"("usedPercent":50,"more":true}]})") +
      "\n  \n");
  ASSERT_TRUE(report.has_value());
  const auto& entry = report->providers.at(0);
  EXPECT_FALSE(entry.disabled);
  EXPECT_FALSE(entry.plan.has_value());
  EXPECT_EQ(entry.windows.at(0).used_percent, 50.0);
  // Unknown keys are dropped on reading, so writing the report again does not bring them back.
  EXPECT_EQ(report_compact_text(*report).find("extra"), std::string::npos);
}

TEST(UsageRecords, ReadingRefusesEveryViolation) {
  const std::string good_window = R"("windows":[{"id":"w","label":"W","windowMinutes":300}])";
  const std::string good = with_entry(std::string(kEntryHead) + R"("source":"x",)" + good_window + "}");
  // The valid text is checked first. Without this, a mistake in the shared parts would make the
  // cases below be refused for the wrong reason and still pass.
  ASSERT_TRUE(parse_subscription_usage_report(good).has_value());
  // A single bad field refuses the whole report, not just its entry. A duplicate key is refused
  // instead of letting the last value win, and a byte order mark is an error instead of being
  // skipped.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"missing scanStatus", R"({"providers":[],"sampledAtUnixMs":1,"durationMs":2,"privacyNote":"n"})"},
      {"entry without source", with_entry(std::string(kEntryHead) + good_window + "}")},
      {"negative minutes", with_entry(std::string(kEntryHead) + R"("source":"x","windows":[{"id":"w","label":"W",)"
                                                                R"("windowMinutes":-5}]})")},
      {"fractional minutes", with_entry(std::string(kEntryHead) + R"("source":"x","windows":[{"id":"w","label":"W",)"
                                                                  R"("windowMinutes":2.5}]})")},
      {"fractional sample time",
       with_entry(std::string(kEntryHead) + R"("source":"x","sampledAtUnixMs":1.5,)" + good_window + "}")},
      {"required key null",
       with_entry(R"({"id":null,"provider":"p","subtitle":"s","status":"a","source":"x",)" + good_window + "}")},
      {"wrong type", with_entry(std::string(kEntryHead) + R"("source":"x","plan":3,)" + good_window + "}")},
      {"duplicate key", with_entry(std::string(kEntryHead) + R"("source":"x","source":"y",)" + good_window + "}")},
      {"trailing comma", good.substr(0, good.size() - 1) + ",}"},
      {"second value", good + " {}"},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF" + good},
      {"UTF-16 byte order mark", "\xFF\xFE" + good},
  };
  for (const auto& [name, text] : cases) EXPECT_FALSE(parse_subscription_usage_report(text).has_value()) << name;
}

TEST(UsageRecords, PlaceholderListsTheTableWaiting) {
  const auto report = placeholder_usage_report("running");
  ASSERT_EQ(report.providers.size(), 5u);
  // The order counts as well as the ids, because entries are compared by position.
  const char* ids[] = {"claude", "codex", "antigravity", "openrouter", "opencode-go"};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& entry = report.providers[i];
    EXPECT_EQ(entry.id, ids[i]);
    EXPECT_EQ(entry.status, "unavailable");
    EXPECT_EQ(entry.source, "Leitura local");
    EXPECT_EQ(entry.unavailable_reason, "Aguardando leitura oficial.");
    EXPECT_TRUE(entry.windows.empty());
    EXPECT_FALSE(entry.sampled_at_unix_ms.has_value());
    EXPECT_FALSE(entry.disabled);
  }
  EXPECT_EQ(report.duration_ms, 0u);
  EXPECT_EQ(report.scan_status, "running");
  // The time comes from the real clock, so no exact value can be expected.
  EXPECT_GT(report.sampled_at_unix_ms, 0);
}

// The id alone selects the names. The source and reason are those of a failed reading, unlike the
// "Leitura local" of an entry still waiting.
TEST(UsageRecords, FailedEntryTakesItsTableRow) {
  const auto entry = failed_provider_usage("antigravity");
  EXPECT_EQ(entry.provider, "Antigravity");
  EXPECT_EQ(entry.subtitle, "Google AI Pro");
  EXPECT_EQ(entry.source, "Leitura oficial");
  EXPECT_EQ(entry.unavailable_reason, "Consulta falhou.");
}

}  // namespace
}  // namespace ondra::usage
