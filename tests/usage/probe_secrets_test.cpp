// Every probe, on its roads to an answer and to each failure, with seeded tokens, keys and
// client secrets: none of them may appear in anything the probe hands back.

#include <gtest/gtest.h>

#include "probe_harness.hpp"
#include "usage/probes/probes.hpp"

namespace ondra::usage {
namespace {

using testing::write_text;

// The values differ, so the text printed on a failure shows which credential leaked. A secret
// seeded in SetUp or a test must also be listed here, because expect_clean searches for these
// strings alone.
const std::vector<std::string> kSecrets = {"SEKRET-claude-env",   "SEKRET-codex-tok",     "SEKRET-agy-access",
                                           "SEKRET-agy-refresh",  "SEKRET-google-secret", "SEKRET-openrouter-key",
                                           "SEKRET-opencode-key", "SEKRET-claude-file",   "SEKRET-new-access"};

class ProbeSecretsTest : public testing::ProbeTest {
 protected:
  void SetUp() override {
    ProbeTest::SetUp();
    env_["HOME"] = (root_ / "home").string();
    env_["CODEX_HOME"] = (root_ / "codex").string();
    env_["GOOGLE_CLIENT_ID"] = "client";
    env_["GOOGLE_CLIENT_SECRET"] = "SEKRET-google-secret";
    write_text(root_ / "home/.claude/.credentials.json",
               R"({"claudeAiOauth":{"accessToken":"SEKRET-claude-file","refreshToken":"SEKRET-claude-file"}})");
    write_text(root_ / "codex/auth.json",
               R"({"tokens":{"access_token":"SEKRET-codex-tok","account_id":"SEKRET-codex-tok"}})");
    credentials_.secrets[{"gemini", "antigravity"}] =
        R"({"access_token":"SEKRET-agy-access","refresh_token":"SEKRET-agy-refresh"})";
    credentials_.secrets[{"Ondra", "openrouter-api-key"}] = "SEKRET-openrouter-key";
    credentials_.secrets[{"Ondra", "opencode-go-api-key"}] = "SEKRET-opencode-key";
  }

  // Searches the whole serialized answer instead of single fields, so a field later added to
  // to_json is covered as well. The secrets hold just letters and hyphens, which JSON writes
  // without escapes, so a plain substring search finds them.
  void expect_clean(const ProviderUsage& usage, const std::string& road) {
    const std::string text = core::dump_compact(to_json(usage));
    for (const auto& secret : kSecrets) EXPECT_EQ(text.find(secret), std::string::npos) << road << ": " << text;
  }
};

TEST_F(ProbeSecretsTest, NoProbeAnswerCarriesASecret) {
  // Answers that echo every secret back: an error body, a broken body, a "successful" one.
  std::string echo;
  // No quote or backslash goes in, so the text can be pasted into the JSON string below without
  // escaping.
  for (const auto& secret : kSecrets) echo += secret + " ";
  const std::string echo_json = R"({"error":")" + echo + R"(","access_token":"SEKRET-new-access"})";
  const std::vector<std::pair<long, std::string>> answers = {{500, echo_json}, {401, echo_json}, {403, echo},
                                                             {200, echo},      {200, echo_json}, {429, echo_json}};
  for (const auto& row : kProviderProbes) {
    for (const auto& [status, body] : answers) {
      *http_ = testing::FakeHttpClient();
      // The same body is queued four times, so a probe that sends several requests, such as a
      // token refresh before a read, meets the secrets again on the later ones.
      for (int i = 0; i < 4; ++i) http_->answer(status, body);
      expect_clean(row.probe(context()), std::string(row.id) + " " + std::to_string(status));
    }
    *http_ = testing::FakeHttpClient();
    expect_clean(row.probe(context()), std::string(row.id) + " no answer");
  }
  // Set after the loop, so the rounds above ran without this variable. The client was replaced
  // before the last round and nothing was queued since, so the 500 is its first answer.
  env_["CLAUDE_CODE_OAUTH_TOKEN"] = "SEKRET-claude-env";
  http_->answer(500, echo_json);
  expect_clean(read_claude_usage(context()), "claude from the environment");
}

}  // namespace
}  // namespace ondra::usage
