#include "usage/probes/antigravity_probe.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "probe_harness.hpp"

namespace ondra::usage {
namespace {

using core::Json;
using testing::kNowMs;
using testing::kNowSeconds;
using testing::write_text;

TEST(AgyPage, ReadsWeekAndFiveHourLines) {
  const std::string past = "2020-01-01T00:00:00Z";
  const auto windows = parse_agy_usage_page(
      "Gemini 3 Pro weekly quota remaining 12,5% 2099-01-01T00:00:00Z\n"
      "Flash FIVE Hour quota Remaining 80%\n"
      "remaining 50%\n"
      "weekly x remaining 50%\n"
      "Model weekly x remaining 50\n"
      "Claude\xE2\x80\x83weekly x remaining 10% " +
          past + "\n",
      kNowMs);
  ASSERT_EQ(windows.size(), 4u);
  EXPECT_EQ(windows[0].id, "agy-0");
  EXPECT_EQ(windows[0].label, "Gemini 3 Pro · Semanal");
  EXPECT_EQ(windows[0].remaining_percent, 12.5);
  EXPECT_EQ(windows[0].used_percent, 87.5);
  EXPECT_EQ(windows[0].window_minutes, 10080u);
  EXPECT_EQ(windows[0].resets_at_unix_seconds, 4070908800);
  EXPECT_EQ(windows[1].label, "Flash · 5 horas");
  EXPECT_EQ(windows[1].window_minutes, 300u);
  EXPECT_EQ(windows[2].label, " · Semanal");
  EXPECT_EQ(windows[3].label, "Claude · Semanal");
  EXPECT_EQ(windows[3].remaining_percent, 100.0);
  EXPECT_EQ(windows[3].used_percent, 0.0);
  EXPECT_EQ(windows[3].reset_description, "Ciclo renovado");
}

TEST(AgyTokens, CredentialFromEveryForm) {
  auto bare = antigravity_credential_from_value(Json("  ya29.bare  "));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->access_token, "ya29.bare");
  EXPECT_FALSE(bare->refresh_token || bare->expiry_unix_ms);

  auto nested = antigravity_credential_from_value(
      Json::parse(R"({"token":{"accessToken":"inner","expiry":"2025-10-09T08:53:20Z","refresh_token":"r"}})"));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->access_token, "inner");
  EXPECT_EQ(nested->refresh_token, "r");
  EXPECT_EQ(nested->expiry_unix_ms, kNowMs);

  EXPECT_EQ(antigravity_credential_from_value(Json::parse(R"({"id_token":"id","access_token":"acc"})"))->access_token,
            "acc");
  EXPECT_EQ(antigravity_credential_from_value(Json::parse(R"([{"idToken":"only-id"}])"))->access_token, "only-id");
  EXPECT_EQ(
      antigravity_credential_from_value(Json::parse(R"({"b":{"token":"second"},"a":{"token":"first"}})"))->access_token,
      "first");
  EXPECT_FALSE(antigravity_credential_from_value(Json::parse(R"({"expiry":5})")));
  // The first expiry key found decides, even when its value cannot be read.
  EXPECT_FALSE(antigravity_credential_from_value(Json::parse(R"({"token":"t","expiry":"soon","a":{"expiresAt":9}})"))
                   ->expiry_unix_ms);
}

TEST(AgyQuotas, WalksTheWholeAnswer) {
  std::vector<QuotaWindow> windows;
  parse_model_quotas(Json::parse(R"({"models":{"zeta":{"remainingFraction":0.25},"alpha":{"remainingFraction":"0.5",)"
                                 R"("resetTime":"2099-01-01T00:00:00Z"}},)"
                                 R"("list":[{"modelId":7,"label":"ignored","remainingFraction":1.5},)"
                                 R"({"label":"Named","remainingFraction":-1}]})"),
                     "Modelo", windows, testing::kNowMs);
  ASSERT_EQ(windows.size(), 4u);
  EXPECT_EQ(windows[0].label, "list");  // a modelId that is not text gives the parent's key
  EXPECT_EQ(windows[0].remaining_percent, 100.0);
  EXPECT_EQ(windows[1].label, "Named");
  EXPECT_EQ(windows[1].remaining_percent, 0.0);
  EXPECT_EQ(windows[2].label, "alpha");
  EXPECT_EQ(windows[2].remaining_percent, 50.0);
  EXPECT_EQ(windows[2].resets_at_unix_seconds, 4070908800);
  EXPECT_EQ(windows[3].label, "zeta");
  EXPECT_EQ(windows[3].used_percent, 75.0);
  EXPECT_EQ(windows[3].id, "agy-3");
  windows.clear();
  parse_model_quotas(Json::parse(R"({"modelId":1,"remainingFraction":0.1})"), "Modelo", windows, testing::kNowMs);
  EXPECT_EQ(windows.at(0).label, "Modelo");
}

class AntigravityProbeTest : public testing::ProbeTest {
 protected:
  void SetUp() override {
    ProbeTest::SetUp();
    use_tools({"wsl"});
    env_["HOME"] = (root_ / "home").string();
  }
  void token_file(const std::string& json) {
    write_text(root_ / "home/.gemini/antigravity-cli/antigravity-oauth-token", json);
  }
  void keyring(const std::string& value) { credentials_.secrets[{"gemini", "antigravity"}] = value; }
  static std::string quota_answer(int models) {
    std::string list;
    for (int i = 0; i < models; ++i)
      list += std::string(i ? "," : "") + R"({"modelId":"m)" + std::to_string(i) + R"(","remainingFraction":0.)" +
              std::to_string(9 - i) + "}";
    return R"({"plan":{"name":"Google AI Pro"},"quotas":[)" + list + "]}";
  }
};

TEST_F(AntigravityProbeTest, KeyringTokenFirstAndSixLowestQuotas) {
  // {"access_token":"from-keyring"} in Base64.
  keyring("  go-keyring-base64:eyJhY2Nlc3NfdG9rZW4iOiJmcm9tLWtleXJpbmcifQ==\n");
  token_file(R"({"access_token":"from-file"})");
  http_->answer(200, quota_answer(8));
  const auto usage = read_antigravity_usage(context());
  ASSERT_EQ(usage.status, "available") << usage.unavailable_reason.value_or("");
  EXPECT_EQ(usage.source, "Google Cloud Code · retrieveUserQuotaSummary");
  EXPECT_EQ(usage.environment, "Windows/WSL · OAuth local");
  EXPECT_EQ(usage.plan, "Google AI Pro");
  ASSERT_EQ(usage.windows.size(), 6u);
  EXPECT_EQ(usage.windows.front().label, "m7");
  EXPECT_EQ(usage.windows.back().label, "m2");
  ASSERT_EQ(http_->requests.size(), 1u);
  EXPECT_EQ(http_->requests[0].method, "POST");
  EXPECT_EQ(http_->requests[0].url, "https://daily.test/v1internal:retrieveUserQuotaSummary");
  EXPECT_EQ(http_->requests[0].body, "{}");
  EXPECT_EQ(http_->header(0, "Authorization"), "Bearer from-keyring");
  EXPECT_EQ(http_->header(0, "User-Agent"), "antigravity");
}

// The Credential Manager value as the tools write it: only the access token inside ever goes
// to the quota host, whether the Base64 is padded or not, standard or URL-safe. A marked value
// that does not unwrap is no token at all (the token file is used).
TEST_F(AntigravityProbeTest, KeyringValueForms) {
  const std::string login = R"({"access_token":"ya29.from-keyring","refresh_token":"1//secret???>>>"})";
  const std::string padded = core::encode_base64(login);
  std::string unpadded = padded.substr(0, padded.find('='));
  std::string url_safe = unpadded;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  ASSERT_NE(url_safe, unpadded);  // the login's Base64 holds both characters that differ
  struct Case {
    std::string value;
    const char* bearer;
  } cases[] = {
      {"go-keyring-base64:" + padded, "ya29.from-keyring"},
      {"go-keyring-base64:" + unpadded, "ya29.from-keyring"},
      {"go-keyring-base64:" + url_safe, "ya29.from-keyring"},
      {"go-keyring-base64:" + url_safe + "==", "ya29.from-keyring"},
      {" \tgo-keyring-base64:" + unpadded + "\r\n", "ya29.from-keyring"},
      {login, "ya29.from-keyring"},
      {"ya29.bare-token", "ya29.bare-token"},
      {"go-keyring-base64:" + unpadded + "!", "from-file"},
      {"go-keyring-base64:" + unpadded.substr(1), "from-file"},
      {"go-keyring-base64:", "from-file"},
  };
  token_file(R"({"access_token":"from-file"})");
  for (const Case& c : cases) {
    keyring(c.value);
    http_->requests.clear();
    http_->answer(200, quota_answer(1));
    ASSERT_EQ(read_antigravity_usage(context()).status, "available") << c.value;
    ASSERT_EQ(http_->requests.size(), 1u) << c.value;
    EXPECT_EQ(http_->header(0, "Authorization"), std::string("Bearer ") + c.bearer) << c.value;
    EXPECT_EQ(http_->requests[0].body, "{}");
  }
}

TEST_F(AntigravityProbeTest, ATokenWithControlCharactersIsNeverSent) {
  for (const char* token : {"ya29.a\x01z", "ya29.a\tz", "ya29.a\x7fz", "ya29.a\xc2\x9bz"}) {
    keyring(token);
    const auto usage = read_antigravity_usage(context());
    EXPECT_EQ(usage.unavailable_reason, "O token local contém caracteres de controle e não foi enviado.");
  }
  EXPECT_TRUE(http_->requests.empty());
}

TEST_F(AntigravityProbeTest, BareKeyringTokenAndProductionFallback) {
  keyring("ya29.bare");
  http_->fail_transport();
  http_->answer(200, quota_answer(1));
  const auto usage = read_antigravity_usage(context());
  ASSERT_EQ(usage.status, "available");
  EXPECT_EQ(http_->requests.at(1).url, "https://prod.test/v1internal:retrieveUserQuotaSummary");
  EXPECT_EQ(http_->header(1, "Authorization"), "Bearer ya29.bare");
}

TEST_F(AntigravityProbeTest, RefusedTokenIsRefreshedOnce) {
  token_file(R"({"token":{"access_token":"old","refresh_token":"refresh me&"}})");
  env_["GOOGLE_CLIENT_ID"] = "client id";
  env_["GOOGLE_CLIENT_SECRET"] = "s3cr=t";
  http_->answer(401, "{}");
  http_->answer(200, R"({"access_token":"  new-token ","expires_in":3600})");
  http_->answer(200, quota_answer(2));
  const auto usage = read_antigravity_usage(context());
  ASSERT_EQ(usage.status, "available") << usage.unavailable_reason.value_or("");
  ASSERT_EQ(http_->requests.size(), 3u);
  EXPECT_EQ(http_->requests[1].url, "https://oauth.test/token");
  EXPECT_EQ(http_->requests[1].body,
            "client_id=client%20id&client_secret=s3cr%3Dt&refresh_token=refresh%20me%26&grant_type=refresh_token");
  EXPECT_EQ(http_->header(1, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(http_->requests[2].url, "https://prod.test/v1internal:retrieveUserQuotaSummary");
  EXPECT_EQ(http_->header(2, "Authorization"), "Bearer new-token");

  // Refused by the last endpoint and renewed with no request left: the refusal is said, not a
  // time-out. A renewed token holding a control character is no renewal.
  http_->fail_transport();
  http_->answer(401, "{}");
  http_->answer(200, R"({"access_token":"new-token"})");
  EXPECT_EQ(read_antigravity_usage(context()).unavailable_reason, "A fonte oficial recusou a consulta (HTTP 401).");
  http_->answer(401, "{}");
  http_->answer(200, R"({"access_token":"new\u0001token"})");
  EXPECT_EQ(read_antigravity_usage(context()).unavailable_reason,
            "A credencial local expirou; abra o Antigravity/agy para autenticar novamente.");
}

TEST_F(AntigravityProbeTest, ExpiredTokenTexts) {
  const char* expired = "A credencial local expirou; abra o Antigravity/agy para autenticar novamente.";
  const char* client_missing =
      "O login local foi encontrado, mas o access token expirou; abra o Antigravity/agy no WSL para renovar a sessão "
      "e atualize as cotas.";
  struct Case {
    const char* name;
    const char* token;
    std::optional<std::string> id;
    std::optional<std::string> secret;
    const char* reason;
    std::size_t requests;
  };
  const Case cases[] = {
      {"no refresh token", R"({"access_token":"a"})", "id", "secret", expired, 1},
      {"no client id", R"({"access_token":"a","refreshToken":"r"})", std::nullopt, "secret", client_missing, 1},
      {"blank client id", R"({"access_token":"a","refreshToken":"r"})", "  ", "secret", client_missing, 1},
      {"blank secret", R"({"access_token":"a","refreshToken":"r"})", "id", "", client_missing, 1},
      {"refresh refused", R"({"access_token":"a","refreshToken":"r"})", "id", "secret", expired, 2},
  };
  for (const auto& c : cases) {
    token_file(c.token);
    env_.erase("GOOGLE_CLIENT_ID");
    env_.erase("GOOGLE_CLIENT_SECRET");
    if (c.id) env_["GOOGLE_CLIENT_ID"] = *c.id;
    if (c.secret) env_["GOOGLE_CLIENT_SECRET"] = *c.secret;
    *http_ = testing::FakeHttpClient();
    http_->answer(403, "{}");
    http_->answer(400, R"({"error":"invalid_grant"})");
    const auto usage = read_antigravity_usage(context());
    EXPECT_EQ(usage.unavailable_reason, c.reason) << c.name;
    EXPECT_EQ(http_->requests.size(), c.requests) << c.name;
  }
}

TEST_F(AntigravityProbeTest, NoTokenNoAnswerNoQuota) {
  EXPECT_EQ(read_antigravity_usage(context()).unavailable_reason,
            "Credencial local não encontrada no Credential Manager nem nas distros WSL.");
  token_file(R"({"access_token":"a"})");
  // Without an answer, the entry says what the last request met.
  struct Case {
    std::function<void()> replies;
    const char* reason;
  } cases[] = {
      {[&] { http_->answer(500, "{}"), http_->answer(200, "not json"); }, "Resposta oficial inválida."},
      {[&] { http_->answer(200, "not json"), http_->answer(502, "{}"); },
       "A fonte oficial recusou a consulta (HTTP 502)."},
      {[&] { http_->answer(500, "{}"), http_->fail_transport(); },
       "A fonte oficial não respondeu dentro do limite de 4s."},
      {[&] { http_->fail_transport(), http_->fail_transport(platform::HttpFailure::secure_connection); },
       "A conexão segura (TLS) com a fonte oficial falhou."},
      {[&] { http_->fail_transport(), http_->fail_transport(platform::HttpFailure::connection); },
       "Não foi possível conectar à fonte oficial."},
  };
  for (const Case& c : cases) {
    c.replies();
    EXPECT_EQ(read_antigravity_usage(context()).unavailable_reason, c.reason);
  }
  http_->answer(200, R"({"quotas":[]})");
  EXPECT_EQ(read_antigravity_usage(context()).unavailable_reason, "A resposta não expôs uma cota confirmada.");
  http_available_ = false;
  EXPECT_EQ(read_antigravity_usage(context()).unavailable_reason, "Cliente HTTP indisponível.");
}

TEST_F(AntigravityProbeTest, PageOfTheToolWhenTheTokenIsInWsl) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(root_);
  set_distros({"Ubuntu"});
  distro("Ubuntu", "/home/ana");
  write_text(root_ / R"(\\wsl$\Ubuntu\home\ana\.gemini\antigravity-cli\antigravity-oauth-token)", "{}");
  add_distro_tool("Ubuntu", "agy", "printf 'Pro weekly x remaining 40%%\\n'");
  const auto usage = read_antigravity_usage(context());
  std::filesystem::current_path(previous);
  ASSERT_EQ(usage.status, "available");
  EXPECT_EQ(usage.source, "Antigravity CLI · /usage");
  EXPECT_EQ(usage.environment, "WSL Ubuntu · agy local");
  EXPECT_EQ(usage.windows.at(0).remaining_percent, 40.0);
  EXPECT_TRUE(http_->requests.empty());
}

}  // namespace
}  // namespace ondra::usage
