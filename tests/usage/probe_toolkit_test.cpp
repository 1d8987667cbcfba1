/*
 * Checks the helpers that usage probes share: reading reset times, decoding and cleaning tool
 * output, parsing numbers, holding one HTTP client and running commands inside WSL distributions.
 * The parsing tests compare fixed inputs with expected values and keep no state. The WSL tests put
 * a fake wsl tool in place, describe its distributions through files and helpers, and pass time
 * limits in through the bounds of context(). There a failure or a timeout shows as an empty
 * result, not as an error.
 */
#include "usage/probe_toolkit.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <chrono>
#include <cmath>

#include "probe_harness.hpp"

namespace ondra::usage {
namespace {

using core::Json;
using testing::ProbeTest;

constexpr std::int64_t kNewYear2025 = 1735689600;  // 2025-01-01T00:00:00Z

// Numbers may be seconds or milliseconds: 1735689600000 comes back as 1735689600, while
// 10000000000 is still taken as seconds. Fractions are dropped, and 1e300 stops at the largest
// int64 instead of overflowing. Text needs a zone: 19:30 at -04:30 is 24:00 UTC, thus midnight of
// the new year. Without a zone, or with an impossible date or hour, there is no result.
TEST(ResetTime, ReadsEveryForm) {
  const std::vector<std::pair<Json, std::optional<std::int64_t>>> cases = {
      {Json(kNewYear2025), kNewYear2025},
      {Json(kNewYear2025 * 1000), kNewYear2025},
      {Json(static_cast<double>(kNewYear2025) + 0.75), kNewYear2025},
      {Json(std::to_string(kNewYear2025)), kNewYear2025},
      {Json("2025-01-01T02:00:00+02:00"), kNewYear2025},
      {Json("  2025-01-01T00:00:00Z \n"), kNewYear2025},
      {Json("2025-01-01T00:00:00.999Z"), kNewYear2025},
      {Json("2025-01-01 00:00:00z"), kNewYear2025},
      {Json("2024-12-31T19:30:00-04:30"), kNewYear2025},
      {Json(10000000000LL), 10000000000LL},
      {Json(-20000000000LL), -20000000000LL},  // far in the past either way: read as seconds
      {Json(1e300), std::numeric_limits<std::int64_t>::max()},
      {Json("soon"), std::nullopt},
      {Json(nullptr), std::nullopt},
      {Json(true), std::nullopt},
      {Json::array({kNewYear2025}), std::nullopt},
      {Json("2025-02-30T00:00:00Z"), std::nullopt},
      {Json("2025-01-01T00:00:00"), std::nullopt},
      {Json("2025-01-01T24:00:00Z"), std::nullopt},
      {Json("2025-01-01T00:00:00.Z"), std::nullopt},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(parse_reset_time(&value, kNewYear2025 * 1000), expected) << value.dump();
  // A null pointer stands for an absent value and reads the same as a JSON null.
  EXPECT_EQ(parse_reset_time(nullptr, kNewYear2025 * 1000), std::nullopt);
}

TEST(ToolOutput, DecodesUtf16AndUtf8) {
  // Low byte first, then a zero: UTF-16 little-endian with no byte order mark, so the decoder has
  // to tell the encoding from the bytes themselves.
  std::string utf16;
  for (char c : std::string("Ubuntu\r\n")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  EXPECT_EQ(decode_tool_output(utf16), "Ubuntu\r\n");
  EXPECT_EQ(decode_tool_output("/home/usuária"), "/home/usuária");
  EXPECT_EQ(decode_tool_output("a"), "a");
  // A byte that is not valid UTF-8 turns into U+FFFD, written EF BF BD, and the decoding still
  // returns a text.
  EXPECT_EQ(decode_tool_output("\xFF"), "\xEF\xBF\xBD");
  // A lone high surrogate (D800) followed by "A".
  EXPECT_EQ(decode_tool_output(std::string("\x00\xD8"
                                           "A\x00",
                                           4)),
            "\xEF\xBF\xBD"
            "A");
}

TEST(CliText, CleanRemovesEscapesAndControls) {
  // The carriage return becomes a line feed of its own, which is why \r\n ends up as two line
  // feeds.
  EXPECT_EQ(clean_cli_output("\x1b[1mCurrent session:\x1b[0m 42%\r\n"), "Current session: 42%\n\n");
  // A window title sequence goes together with its text, whether it ends in BEL, as here, or in
  // ESC and a backslash, as in the next case.
  EXPECT_EQ(clean_cli_output("\x1b]0;janela\x07ok"), "ok");
  EXPECT_EQ(clean_cli_output("\x1b]0;janela\x1b\\ok"), "ok");
  // ESC before a letter that opens no known sequence is dropped alone, and the letter stays.
  EXPECT_EQ(clean_cli_output("a\x1bqb"), "aqb");
  // The length 13 is needed because the text holds a zero byte. C2 85 is the control U+0085 and
  // goes as a pair, while the two bytes of é and the three of • stay, as do tab and line feed.
  EXPECT_EQ(strip_control_chars(std::string("\ta\n\x00\x1b\x7f\xC2\x85é•", 13)), "\ta\né•");
}

TEST(CliText, DecimalNumbersAndPercentages) {
  EXPECT_EQ(parse_decimal_number("12,5"), 12.5);
  EXPECT_EQ(parse_decimal_number("12.5"), 12.5);
  // One comma or one point can be the decimal mark. With both present the text is refused, so a
  // thousands separator cannot be misread as a fraction.
  EXPECT_EQ(parse_decimal_number("1,234.5"), std::nullopt);
  EXPECT_EQ(parse_decimal_number("NaN"), std::nullopt);
  EXPECT_EQ(parse_decimal_number("inf"), std::nullopt);
  EXPECT_EQ(parse_decimal_number(" 1"), std::nullopt);
  EXPECT_EQ(first_percentage("42%"), 42.0);
  EXPECT_EQ(first_percentage("42 %"), 42.0);
  EXPECT_EQ(first_percentage("Used 42% of limit"), 42.0);
  EXPECT_EQ(first_percentage("7,5%"), 7.5);
  EXPECT_EQ(first_percentage("no share"), std::nullopt);
}

// The first get fails and its error is not stored, so the second builds again. The third returns
// the same pointer without building, which leaves the counter at 2 after three calls.
TEST(HttpClientSlot, AFailedBuildIsRetriedAndTheFirstClientKept) {
  int builds = 0;
  HttpClientSlot slot([&]() -> core::Result<HttpClientHandle> {
    if (++builds == 1) return core::fail("no");
    return HttpClientHandle(std::make_shared<testing::FakeHttpClient>());
  });
  EXPECT_FALSE(slot.get().ok());
  auto second = slot.get();
  ASSERT_TRUE(second.ok());
  auto third = slot.get();
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(second->get(), third->get());
  EXPECT_EQ(builds, 2);
}

class WslTest : public ProbeTest {
 protected:
  void SetUp() override {
    ProbeTest::SetUp();
    use_tools({"wsl"});
  }
};

TEST_F(WslTest, ListingIsSortedWithoutDuplicatesOrBlanks) {
  // The two zero bytes add a UTF-16 NUL to the end of the listing, which must not become a name.
  // They need the explicit length, as a plain literal would stop at the first zero.
  testing::write_text(root_ / "wsl" / "list",
                      testing::utf16_listing({"Ubuntu", "Debian", "Ubuntu", "", "  "}) + std::string("\0\0", 2));
  EXPECT_EQ(list_wsl_distros(context().bounds), (std::vector<std::string>{"Debian", "Ubuntu"}));
}

TEST_F(WslTest, MissingWslOrFailingListingGivesNothing) {
  use_tools({});
  EXPECT_TRUE(list_wsl_distros(context().bounds).empty());
  use_tools({"wsl"});
  EXPECT_TRUE(list_wsl_distros(context().bounds).empty());  // no listing file: exit code 1
  EXPECT_FALSE(run_in_wsl_distro("true", context().bounds).has_value());
}

TEST_F(WslTest, HomePathsForEveryDistroWithAnAbsoluteHome) {
  set_distros({"Ubuntu", "Arch", "Tilde", "Empty"});
  distro("Ubuntu", "/home/user");
  distro("Arch", "//root\n");
  distro("Tilde", "~");
  distro("Empty", "");
  // Two paths per distribution, the wsl.localhost form before the wsl$ one, in sorted order of
  // names. "//root\n" is reduced to root; "~" and the empty home are not absolute and give
  // nothing.
  const std::vector<std::string> expected = {R"(\\wsl.localhost\Arch\root\.claude\.credentials.json)",
                                             R"(\\wsl$\Arch\root\.claude\.credentials.json)",
                                             R"(\\wsl.localhost\Ubuntu\home\user\.claude\.credentials.json)",
                                             R"(\\wsl$\Ubuntu\home\user\.claude\.credentials.json)"};
  const auto bounds = context().bounds;
  EXPECT_EQ(wsl_home_paths(".claude/.credentials.json", bounds), expected);
  // A leading slash and backslashes in the relative path must lead to the same result as the plain
  // form.
  EXPECT_EQ(wsl_home_paths("/.claude/.credentials.json", bounds), expected);
  EXPECT_EQ(wsl_home_paths(R"(\.claude\.credentials.json)", bounds), expected);
}

// The distributions are tried in sorted order, not in the order listed: Alpha lacks the tool and
// fails, Beta answers, and Zeta, though listed first, is not called.
TEST_F(WslTest, RunAnswersTheFirstDistroThatSucceeds) {
  set_distros({"Zeta", "Beta", "Alpha"});
  distro("Alpha", "/a");
  distro("Beta", "/b");
  distro("Zeta", "/z");
  add_distro_tool("Beta", "probe", "printf 'from beta'");
  add_distro_tool("Zeta", "probe", "printf 'from zeta'");
  auto run = run_in_wsl_distro("probe", context().bounds);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->distro, "Beta");
  EXPECT_EQ(run->output, "from beta");
  EXPECT_EQ(wsl_calls().find("Zeta"), std::string::npos);
}

TEST_F(WslTest, AHungDistroIsEndedAtItsBoundAndTheNextTried) {
  set_distros({"Hung", "Next"});
  distro("Hung", "/h");
  distro("Next", "/n");
  // exec puts the sleep in the place of the shell, so ending that process ends the sleep too.
  add_distro_tool("Hung", "probe", "exec sleep 600");
  add_distro_tool("Next", "probe", "printf ok");
  // The bound is long enough for the listing and the distro that answers on any machine; the
  // hung one costs all of it, and a run not ended at its bound would outlast the test run.
  auto bounds = context().bounds;
  bounds.tool_run = testing::measured_bound(std::chrono::milliseconds(10000), ChildBounds{}.tool_run);
  auto run = run_in_wsl_distro("probe", bounds);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->distro, "Next");
}

TEST_F(WslTest, AHungListingIsBounded) {
  testing::write_text(root_ / "wsl" / "list.hang", "");
  auto bounds = context().bounds;
  // Nothing has to answer within this bound, so it can be short. A listing that runs out of time
  // counts as having no distributions.
  bounds.tool_run = std::chrono::milliseconds(200);
  EXPECT_TRUE(list_wsl_distros(bounds).empty());
  EXPECT_TRUE(wsl_home_paths(".x", bounds).empty());
}

}  // namespace
}  // namespace ondra::usage
