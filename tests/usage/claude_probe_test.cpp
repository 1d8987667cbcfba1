/*
 * Checks how Claude usage is obtained, either from the text page of the command-line tool in a WSL
 * distribution or from the official HTTP source. read_claude_usage tries the tool first when a
 * login file exists in a distribution, and falls back to HTTP when that gives no windows. The HTTP
 * path needs a token, which claude_credential_candidates picks from the environment or from files
 * under two home folders. The fixtures build on each other: ClaudeProbeTest lays out those folders
 * under root_, and ClaudeCliTest adds fake distributions. The page parser is tested on its own,
 * without a fixture.
 */
#include "usage/probes/claude_probe.hpp"

#include <gtest/gtest.h>

#include "probe_harness.hpp"

namespace ondra::usage {
namespace {

using testing::kNowMs;
using testing::kNowSeconds;
using testing::write_text;

// The first session line and the first week line win; later ones, such as the Sonnet week at 90%
// and the session at 99%, are ignored. Terminal escapes and carriage returns are removed, a
// decimal comma is read as a point (12,5 becomes 12.5), and a blank may stand before the percent
// sign. The text after the middle dot, bytes C2 B7, becomes the reset description.
TEST(ClaudePage, ReadsTheFirstSessionAndWeekLines) {
  const auto windows = parse_claude_usage_page(
      "\x1b[1mCurrent session:\x1b[0m 12,5% used \xC2\xB7 Resets 5pm (UTC)\r\n"
      "\n"
      "Current week (all models): 40 % used\n"
      "Current week (Sonnet only): 90% used \xC2\xB7 \n"
      "Current session: 99%\n"
      "Something else 50%\n");
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].id, "session");
  EXPECT_EQ(windows[0].label, "Sessão");
  EXPECT_EQ(windows[0].used_percent, 12.5);
  EXPECT_EQ(windows[0].remaining_percent, 87.5);
  EXPECT_EQ(windows[0].window_minutes, 300u);
  EXPECT_EQ(windows[0].reset_description, "Resets 5pm (UTC)");
  EXPECT_EQ(windows[1].id, "weekly");
  EXPECT_EQ(windows[1].used_percent, 40.0);
  EXPECT_EQ(windows[1].window_minutes, 10080u);
  EXPECT_FALSE(windows[1].reset_description.has_value());
}

// Markers match in any letter case, and 130% is capped at 100.
TEST(ClaudePage, OnlyAWeekLineOrNoMarker) {
  const auto windows = parse_claude_usage_page("CURRENT WEEK: 130%\n");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].id, "weekly");
  EXPECT_EQ(windows[0].used_percent, 100.0);
  EXPECT_EQ(windows[0].remaining_percent, 0.0);
  // A session line without a percentage gives no window, and the 5% on the following line is not
  // borrowed for it.
  EXPECT_TRUE(parse_claude_usage_page("Current session: none\nTotal 5%\n").empty());
}

// The argument is itself JSON text, inserted without quoting, so callers pass a complete object.
std::string credentials_json(const std::string& login) { return R"({"claudeAiOauth":)" + login + "}"; }

class ClaudeProbeTest : public testing::ProbeTest {
 protected:
  void SetUp() override {
    ProbeTest::SetUp();
    use_tools({"wsl"});
    // The two variables point to separate folders below root_, so a test can supply two competing
    // logins. The profile folder is the earlier candidate and the home folder the later one.
    env_["USERPROFILE"] = (root_ / "profile").string();
    env_["HOME"] = (root_ / "home").string();
  }
  void profile_credentials(const std::string& json) { write_text(root_ / "profile/.claude/.credentials.json", json); }
  void home_credentials(const std::string& json) { write_text(root_ / "home/.claude/.credentials.json", json); }
};

TEST_F(ClaudeProbeTest, CredentialChoice) {
  struct Case {
    const char* name;
    std::string profile;
    std::string home;
    // Null means that no credential may be found at all.
    const char* token;
  };
  const std::string expired = std::to_string(kNowMs - 1000);
  // A login without an expiry counts as usable. If every login has expired, the one with the
  // latest expiry is taken, and on a tie the later candidate. An expiry 20 s ahead is inside the
  // 30 s margin and loses to the other login. A "claudeAiOauth" that is not an object spoils its
  // file, even with a token beside it. Without that wrapper the document itself is read; a blank
  // token is unusable, and the camel-case spelling comes before the snake-case one.
  const Case cases[] = {
      {"first expired, second without expiry", credentials_json(R"({"accessToken":"old","expiresAt":)" + expired + "}"),
       credentials_json(R"({"accessToken":"fresh"})"), "fresh"},
      {"all expired: the latest", credentials_json(R"({"accessToken":"a","expiresAt":5000})"),
       credentials_json(R"({"accessToken":"b","expiresAt":1000})"), "a"},
      {"all expired equally: the later candidate", credentials_json(R"({"accessToken":"a","expiresAt":1000})"),
       credentials_json(R"({"accessToken":"b","expiresAt":1000})"), "b"},
      {"within 30 s counts as expired",
       credentials_json(R"({"accessToken":"a","expiresAt":)" + std::to_string(kNowMs + 20000) + "}"),
       credentials_json(R"({"accessToken":"b"})"), "b"},
      {"login object that is a string", R"({"claudeAiOauth":"x","accessToken":"top"})",
       R"({"claude_ai_oauth":{"access_token":"  snake  "}})", "snake"},
      {"document itself", R"({"accessToken":" "})", R"({"access_token":"plain","accessToken":"camel"})", "camel"},
      {"nothing usable", "not json", R"([1])", nullptr},
  };
  for (const auto& c : cases) {
    // Both files are rewritten for each case, so no login from the previous row remains as a
    // candidate.
    profile_credentials(c.profile);
    home_credentials(c.home);
    const auto credential = claude_credential_candidates(context());
    if (!c.token) {
      EXPECT_FALSE(credential.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(credential.has_value()) << c.name;
    EXPECT_EQ(credential->access_token, c.token) << c.name;
  }
}

TEST_F(ClaudeProbeTest, FileFieldsAndExpiryForms) {
  // The three files write the expiry as seconds, as milliseconds in text and as an ISO date. All
  // come out in milliseconds: 1760000000 is multiplied by 1000, and the half second in the date
  // adds 500.
  write_text(root_ / "a.json", credentials_json(R"({"accessToken":"t","subscriptionType":" max ",)"
                                                R"("refreshToken":"r","expiresAt":1760000000})"));
  write_text(root_ / "b.json", credentials_json(R"({"accessToken":"t","expiresAt":"1760000000000"})"));
  write_text(root_ / "c.json", credentials_json(R"({"accessToken":"t","expires_at":"2025-10-09T08:53:20.5Z",)"
                                                R"("subscription_type":"","refresh_token":" "})"));
  const auto a = read_claude_credential_file((root_ / "a.json").string());
  const auto b = read_claude_credential_file((root_ / "b.json").string());
  const auto c = read_claude_credential_file((root_ / "c.json").string());
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->plan, "max");
  EXPECT_EQ(a->refresh_token, "r");
  EXPECT_EQ(a->expiry_unix_ms, 1760000000000);
  EXPECT_EQ(b->expiry_unix_ms, 1760000000000);
  EXPECT_EQ(c->expiry_unix_ms, 1760000000500);
  // Blank text for the plan or the refresh token counts as absent. This matters for the refresh
  // token, whose presence changes the message after a refusal.
  EXPECT_FALSE(c->plan.has_value());
  EXPECT_FALSE(c->refresh_token.has_value());
}

TEST_F(ClaudeProbeTest, EnvironmentTokenWinsUnlessBlankOrBroken) {
  home_credentials(credentials_json(R"({"accessToken":"from-file"})"));
  env_["CLAUDE_CODE_OAUTH_TOKEN"] = " from-env ";
  // The token from the environment is passed on untouched, blanks included, while tokens from
  // files are trimmed.
  EXPECT_EQ(claude_credential_candidates(context())->access_token, " from-env ");
  env_["CLAUDE_CODE_OAUTH_TOKEN"] = " \t";
  EXPECT_EQ(claude_credential_candidates(context())->access_token, "from-file");
  // A line break in a header value could start another header line, so such a token is passed over
  // and the file is used. The next value is passed over because the byte FF cannot occur in UTF-8.
  env_["CLAUDE_CODE_OAUTH_TOKEN"] = "abc\r\nX-Injected: 1";
  EXPECT_EQ(claude_credential_candidates(context())->access_token, "from-file");
  env_["CLAUDE_CODE_OAUTH_TOKEN"] = "bad\xFF";
  EXPECT_EQ(claude_credential_candidates(context())->access_token, "from-file");
}

TEST_F(ClaudeProbeTest, OfficialReadingWithCredits) {
  // This login expired long ago but is the only one, so it is still sent; the server decides
  // whether it holds.
  home_credentials(credentials_json(R"({"accessToken":"tok","subscriptionType":"pro","expiresAt":1000})"));
  http_->answer(200,
                R"({"five_hour":{"utilization":30,"resets_at":)" + std::to_string(kNowSeconds - 60) +
                    R"(},"seven_day":{"utilization":"45.5","resets_at":"2099-01-01T00:00:00Z"},)"
                    R"("seven_day_sonnet":{"utilization":null},"extra_usage":{"used_credits":12,"total_credits":10}})");
  const auto usage = read_claude_usage(context());
  ASSERT_EQ(usage.status, "available") << usage.unavailable_reason.value_or("");
  EXPECT_EQ(usage.source, "Anthropic OAuth · /api/oauth/usage");
  EXPECT_EQ(usage.environment, "Windows/WSL · OAuth local");
  EXPECT_EQ(usage.plan, "pro");
  ASSERT_EQ(usage.windows.size(), 2u);
  EXPECT_EQ(usage.windows[0].used_percent, 0.0);
  EXPECT_EQ(usage.windows[0].remaining_percent, 100.0);
  EXPECT_EQ(usage.windows[0].reset_description, "Ciclo renovado");
  EXPECT_EQ(usage.windows[0].resets_at_unix_seconds, kNowSeconds - 60);
  EXPECT_EQ(usage.windows[1].id, "weekly");
  EXPECT_EQ(usage.windows[1].used_percent, 45.5);
  EXPECT_EQ(usage.windows[1].resets_at_unix_seconds, 4070908800);
  EXPECT_EQ(usage.credits_used, 12.0);
  EXPECT_EQ(usage.credits_total, 10.0);
  // 12 used of 10 leaves no meaningful remainder, so the field stays empty instead of showing -2.
  EXPECT_FALSE(usage.credits_remaining.has_value());
  EXPECT_EQ(usage.sampled_at_unix_ms, kNowMs);
  EXPECT_EQ(http_->requests[0].url, "https://claude.test/api/oauth/usage");
  EXPECT_EQ(http_->header(0, "Authorization"), "Bearer tok");
  EXPECT_EQ(http_->header(0, "anthropic-beta"), "oauth-2025-04-20");
  EXPECT_EQ(http_->header(0, "Accept"), "application/json");
}

TEST_F(ClaudeProbeTest, OfficialFailures) {
  struct Case {
    const char* name;
    std::string login;
    long status;
    const char* body;
    const char* reason;
  };
  // One hour ahead is clearly valid, while the 10 s of the next value fall inside the 30 s expiry
  // margin.
  const std::string unexpired = std::to_string(kNowMs + 3'600'000);
  const std::string soon = std::to_string(kNowMs + 10'000);
  // A 401 or 403 is reported as an expired login, and so is a 500 when the token is about to
  // expire; with an hour left, the same 500 is reported as an HTTP refusal. If a refresh token is
  // present, the text asks the user to open Claude Code instead of signing in again.
  const Case cases[] = {
      {"500 unexpired", R"({"accessToken":"t","expiresAt":)" + unexpired + "}", 500, "{}",
       "A fonte oficial recusou a consulta (HTTP 500)."},
      {"401 no refresh", R"({"accessToken":"t"})", 401, "{}",
       "A credencial local expirou; autentique novamente no Claude Code."},
      {"403 with refresh", R"({"accessToken":"t","refreshToken":"r"})", 403, "{}",
       "O access token local expirou; abra o Claude Code para renovar a sessão e atualize as cotas."},
      {"500 expiring", R"({"accessToken":"t","expiresAt":)" + soon + "}", 500, "{}",
       "A credencial local expirou; autentique novamente no Claude Code."},
      {"not JSON", R"({"accessToken":"t"})", 200, "nope", "Resposta oficial inválida."},
      {"no window", R"({"accessToken":"t"})", 200, R"({"five_hour":{"utilization":"x"}})",
       "A resposta não expôs janelas de assinatura."},
      {"not an object", R"({"accessToken":"t"})", 200, "[]", "A resposta não expôs janelas de assinatura."},
  };
  for (const auto& c : cases) {
    home_credentials(credentials_json(c.login));
    http_->answer(c.status, c.body);
    const auto usage = read_claude_usage(context());
    EXPECT_EQ(usage.status, "unavailable") << c.name;
    EXPECT_EQ(usage.unavailable_reason, c.reason) << c.name;
    EXPECT_EQ(usage.source, "Anthropic OAuth · /api/oauth/usage") << c.name;
    EXPECT_FALSE(usage.sampled_at_unix_ms.has_value()) << c.name;
  }
  home_credentials(credentials_json(R"({"accessToken":"t"})"));
  http_->fail_transport();
  EXPECT_EQ(read_claude_usage(context()).unavailable_reason, "A fonte oficial não respondeu dentro do limite de 4s.");
  http_->fail_transport(platform::HttpFailure::secure_connection);
  EXPECT_EQ(read_claude_usage(context()).unavailable_reason, "A conexão segura (TLS) com a fonte oficial falhou.");
  http_->fail_transport(platform::HttpFailure::connection);
  EXPECT_EQ(read_claude_usage(context()).unavailable_reason, "Não foi possível conectar à fonte oficial.");
  // The count is taken just before the bad token is tried, so the later comparison shows that no
  // request was added.
  const auto sent = http_->requests.size();
  home_credentials(credentials_json(R"({"accessToken":"t\u0001x"})"));
  EXPECT_EQ(read_claude_usage(context()).unavailable_reason,
            "O token local contém caracteres de controle e não foi enviado.");
  EXPECT_EQ(http_->requests.size(), sent);
  // The bad token is still in the file, so this result shows that the client is checked before the
  // token's characters.
  http_available_ = false;
  EXPECT_EQ(read_claude_usage(context()).unavailable_reason, "Cliente HTTP indisponível.");
  // The client is still unavailable, yet the missing login is what gets reported, because the
  // credential search comes first.
  std::filesystem::remove_all(root_ / "home");
  EXPECT_EQ(read_claude_usage(context()).unavailable_reason,
            "Credencial local não encontrada no Windows nem nas distros WSL.");
}

TEST_F(ClaudeProbeTest, OnlySonnetWindow) {
  home_credentials(credentials_json(R"({"accessToken":"t"})"));
  // One known window is enough for a reading, and without "extra_usage" the credit fields stay
  // empty.
  http_->answer(200, R"({"seven_day_sonnet":{"utilization":5}})");
  const auto usage = read_claude_usage(context());
  ASSERT_EQ(usage.windows.size(), 1u);
  EXPECT_EQ(usage.windows[0].id, "sonnet");
  EXPECT_EQ(usage.windows[0].label, "Sonnet");
  EXPECT_FALSE(usage.credits_total.has_value());
}

// On this machine a WSL share path is a plain relative name; the test creates it as such in
// its working folder, so the probe finds the login "inside" the distribution.
class ClaudeCliTest : public ClaudeProbeTest {
 protected:
  void SetUp() override {
    ClaudeProbeTest::SetUp();
    // The working folder belongs to the whole process, so it is saved here and restored in
    // TearDown; otherwise later tests would run from inside root_.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    set_distros({"Ubuntu"});
    distro("Ubuntu", "/home/ana");
  }
  void TearDown() override {
    // Restored before the base class cleans up, so the process no longer stands in root_ at that
    // point.
    std::filesystem::current_path(previous_);
    ClaudeProbeTest::TearDown();
  }
  // The backslashes are ordinary characters here, so this is one long file name. The content holds
  // no token: the presence of the file alone is what makes the probe run the tool.
  void login_in_wsl() { write_text(root_ / R"(\\wsl.localhost\Ubuntu\home\ana\.claude\.credentials.json)", "{}"); }
  std::filesystem::path previous_;
};

TEST_F(ClaudeCliTest, PageOfTheToolWhenTheLoginIsInWsl) {
  login_in_wsl();
  home_credentials(credentials_json(R"({"accessToken":"t","subscriptionType":"max"})"));
  // The script exits with 3 unless it gets exactly these arguments, so a changed command line
  // makes the test fail. In printf, %% prints one percent sign.
  add_distro_tool("Ubuntu", "claude",
                  R"([ "$1 $2 $3 $4" = "-p /usage --output-format text" ] || exit 3
printf 'Current session: 7%% used\r\nCurrent week (all models): 20%% used\r\n')");
  const auto usage = read_claude_usage(context());
  ASSERT_EQ(usage.status, "available");
  EXPECT_EQ(usage.source, "Claude Code CLI · /usage");
  EXPECT_EQ(usage.environment, "WSL Ubuntu · Claude Code local");
  // The page does not name a plan; "max" comes from the credential file, which is read even though
  // no request is sent.
  EXPECT_EQ(usage.plan, "max");
  ASSERT_EQ(usage.windows.size(), 2u);
  EXPECT_EQ(usage.windows[0].used_percent, 7.0);
  EXPECT_EQ(usage.windows[1].used_percent, 20.0);
  EXPECT_EQ(usage.sampled_at_unix_ms, kNowMs);
  EXPECT_TRUE(http_->requests.empty());
}

// Distributions that hang on every command cost the probe its WSL budget and no more: the
// runs after it are never started, and the credentials on Windows are read and answer.
TEST_F(ClaudeCliTest, AHungWslCostsTheProbeItsWslBudgetOnly) {
  set_distros({"A", "B", "C"});
  for (const char* name : {"A", "B", "C"}) {
    distro(name, "/home/ana");
    // With exec, sleep takes the place of the script's own process, so stopping that process stops
    // the wait too.
    add_distro_tool(name, "sh", "exec sleep 600");  // every command hangs, the home lookup first
  }
  home_credentials(credentials_json(R"({"accessToken":"t"})"));
  http_->answer(200, R"({"five_hour":{"utilization":12}})");
  auto probe_context = context();
  // The first hung run uses up 300 ms of the 500 ms, which leaves at most 200 ms for the second
  // and nothing for distribution C.
  probe_context.bounds.tool_run = std::chrono::milliseconds(300);
  probe_context.bounds.wsl_total = std::chrono::milliseconds(500);
  const auto usage = read_claude_usage(probe_context);
  ASSERT_EQ(usage.status, "available") << usage.unavailable_reason.value_or("");
  EXPECT_EQ(usage.windows.at(0).used_percent, 12.0);
  const std::string calls = wsl_calls();
  // The first and last positions are equal only if the listing does not occur twice.
  EXPECT_EQ(calls.find("-l -q"), calls.rfind("-l -q")) << calls;  // the second listing never ran
  EXPECT_EQ(calls.find("-d C"), std::string::npos) << calls;
}

TEST_F(ClaudeCliTest, OfficialReadingWhenTheToolIsMissingOrSaysNothing) {
  login_in_wsl();
  home_credentials(credentials_json(R"({"accessToken":"t"})"));
  http_->answer(200, R"({"five_hour":{"utilization":1}})");
  EXPECT_EQ(read_claude_usage(context()).source, "Anthropic OAuth · /api/oauth/usage");
  // The tool now exists but prints no usage line, which must lead to the same fallback as a
  // missing tool.
  add_distro_tool("Ubuntu", "claude", "echo 'nothing to see'");
  http_->answer(200, R"({"five_hour":{"utilization":1}})");
  EXPECT_EQ(read_claude_usage(context()).source, "Anthropic OAuth · /api/oauth/usage");
  EXPECT_EQ(http_->requests.size(), 2u);
}

TEST_F(ClaudeCliTest, NoLoginInWslSkipsTheTool) {
  // The tool would answer with 7% if it were run, so the official source below and the call log
  // both show that it was not.
  add_distro_tool("Ubuntu", "claude", "printf 'Current session: 7%%\\n'");
  home_credentials(credentials_json(R"({"accessToken":"t"})"));
  http_->answer(200, R"({"five_hour":{"utilization":1}})");
  EXPECT_EQ(read_claude_usage(context()).source, "Anthropic OAuth · /api/oauth/usage");
  EXPECT_EQ(wsl_calls().find("claude"), std::string::npos);
}

}  // namespace
}  // namespace ondra::usage
