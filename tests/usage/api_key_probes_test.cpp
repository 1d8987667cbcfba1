/*
 * Runs read_openrouter_usage and read_opencode_go_usage against the fixture's fake credential
 * store and fake HTTP client. Tests change the fixture's fields and then call context(), which
 * passes the current fakes to the probe. The path under test loads and checks the stored key,
 * requires a client, sends one request with the key as bearer, judges the HTTP status and only
 * then reads the JSON body. Most cases stop that path at one step and compare the exact Portuguese
 * text shown to the user, so rewording a message means changing it here too.
 */
#include "usage/probes/api_key_probes.hpp"

#include <gtest/gtest.h>

#include "probe_harness.hpp"

namespace ondra::usage {
namespace {

using testing::kNowMs;
using testing::kNowSeconds;

constexpr const char* kOpenRouterKey = "sk-or-v1-0123456789abcdef";
constexpr const char* kGoKey = "sk-go-0123456789abcdef01";

class ApiKeyProbeTest : public testing::ProbeTest {
 protected:
  void SetUp() override {
    ProbeTest::SetUp();
    // The key is stored with blanks before it and a newline after it. The Authorization check in
    // the first test expects the bare key, so the probe has to trim it before building the header.
    credentials_.secrets[{"Ondra", "openrouter-api-key"}] = std::string("  ") + kOpenRouterKey + "\n";
    credentials_.secrets[{"Ondra", "opencode-go-api-key"}] = kGoKey;
  }
};

TEST_F(ApiKeyProbeTest, OpenRouterReadsTheBalanceWithTheBearerKey) {
  http_->answer(200, R"({"data":{"total_credits":25,"total_usage":7.5}})");
  const auto usage = read_openrouter_usage(context());
  EXPECT_EQ(usage.status, "available");
  // 25 - 7.5 = 17.5; these values are exact in binary, so plain equality on doubles is enough.
  EXPECT_EQ(usage.credits_remaining, 17.5);
  EXPECT_EQ(usage.credits_total, 25.0);
  EXPECT_EQ(usage.credits_used, 7.5);
  EXPECT_TRUE(usage.windows.empty());
  EXPECT_EQ(usage.source, "OpenRouter API · /api/v1/credits");
  EXPECT_EQ(usage.environment, "HTTP oficial · chave no Credential Manager");
  EXPECT_EQ(usage.sampled_at_unix_ms, kNowMs);
  EXPECT_FALSE(usage.unavailable_reason.has_value());
  ASSERT_EQ(http_->requests.size(), 1u);
  EXPECT_EQ(http_->requests[0].method, "GET");
  EXPECT_EQ(http_->requests[0].url, "https://openrouter.test/api/v1/credits");
  EXPECT_EQ(http_->header(0, "Authorization"), std::string("Bearer ") + kOpenRouterKey);
  EXPECT_EQ(http_->header(0, "Accept"), "application/json");
  // The session header belongs to the OpenCode Go request alone; "<absent>" is what the harness
  // returns for a header that was not sent.
  EXPECT_EQ(http_->header(0, "x-opencode-session"), "<absent>");
}

// One server answer and the reading it must produce. A null reason means the reading is available;
// otherwise reason is the full expected unavailable_reason, and both amounts stay empty.
struct Case {
  const char* name;
  long status;
  const char* body;
  std::optional<double> remaining;
  std::optional<double> used;
  const char* reason;
};

TEST_F(ApiKeyProbeTest, OpenRouterAnswers) {
  const char* no_data = "A resposta não expôs o saldo em dólares.";
  // The "data" wrapper is optional, and a total may be a number or numeric text. Without
  // total_usage the whole total counts as remaining and the used amount stays empty, so 10 gives
  // 10. A usage of 7 against a total of 5 gives no reading instead of -2. The status is judged
  // before the body: the 500 row fails although its body holds a total of 99. A repeated JSON key
  // makes the whole body invalid instead of letting one of the two values win.
  const Case cases[] = {
      {"top level", 200, R"({"total_credits":10})", 10.0, std::nullopt, nullptr},
      {"text total", 200, R"({"data":{"total_credits":"25"}})", 25.0, std::nullopt, nullptr},
      {"usage above total", 200, R"({"data":{"total_credits":5,"total_usage":7}})", std::nullopt, std::nullopt,
       no_data},
      {"data is text", 200, R"({"data":"x"})", std::nullopt, std::nullopt, no_data},
      {"no total", 200, R"({"data":{"total_usage":1}})", std::nullopt, std::nullopt, no_data},
      {"refused key", 401, "{}", std::nullopt, std::nullopt, "A chave OpenRouter foi recusada."},
      {"forbidden", 403, "{}", std::nullopt, std::nullopt, "A chave OpenRouter foi recusada."},
      {"server error", 500, R"({"data":{"total_credits":99}})", std::nullopt, std::nullopt,
       "A fonte oficial recusou a consulta (HTTP 500)."},
      {"rate limited", 429, R"({"total_credits":3})", std::nullopt, std::nullopt,
       "A fonte oficial recusou a consulta (HTTP 429)."},
      {"not JSON", 200, "<html>", std::nullopt, std::nullopt, "Resposta oficial inválida."},
      {"duplicate key", 200, R"({"total_credits":1,"total_credits":2})", std::nullopt, std::nullopt,
       "Resposta oficial inválida."},
  };
  for (const auto& c : cases) {
    http_->answer(c.status, c.body);
    const auto usage = read_openrouter_usage(context());
    EXPECT_EQ(usage.credits_remaining, c.remaining) << c.name;
    EXPECT_EQ(usage.credits_used, c.used) << c.name;
    EXPECT_EQ(usage.status, c.reason ? "unavailable" : "available") << c.name;
    if (c.reason) {
      EXPECT_EQ(usage.unavailable_reason, c.reason) << c.name;
      // A failed reading carries no sample time, but it still names the source that was asked.
      EXPECT_FALSE(usage.sampled_at_unix_ms.has_value()) << c.name;
      EXPECT_EQ(usage.source, "OpenRouter API · /api/v1/credits") << c.name;
    }
  }
}

// Only a store that answered "no such entry" means no key is configured; every other failure
// of the store says what happened, and nothing is sent.
TEST_F(ApiKeyProbeTest, AStoreThatCannotBeReadSaysSo) {
  using P = platform::SecretProblem;
  const std::pair<P, const char*> cases[] = {
      {P::no_store, "O Credential Manager do Windows está indisponível."},
      {P::no_session, "O Credential Manager do Windows não pode ser lido sem uma sessão de usuário ativa."},
      {P::locked, "O Credential Manager do Windows está bloqueado; desbloqueie-o e atualize as cotas."},
      {P::failed, "O Credential Manager do Windows não respondeu; a chave não pôde ser lida."},
      {P::missing,
       "Chave não configurada. Informe uma chave nas configurações de Cotas de IA para consultar a cota do OpenCode "
       "Go."},
  };
  // The Go key from SetUp stays in the fake store throughout, so each message comes from the
  // reported problem and not from an empty map; even `missing` takes precedence over the stored
  // entry.
  for (const auto& [problem, reason] : cases) {
    credentials_.problem = problem;
    EXPECT_EQ(read_opencode_go_usage(context()).unavailable_reason, reason) << static_cast<int>(problem);
  }
  // Checked once after the loop, so it covers all the problems above together.
  EXPECT_TRUE(http_->requests.empty());
}

// A stored text that is no key (too long, or holding a control character) is never sent.
TEST_F(ApiKeyProbeTest, AStoredTextThatIsNoKeyIsNeverSent) {
  const std::string base = kOpenRouterKey;
  // The base key has 25 bytes: 231 added letters make 256, the longest text accepted, and 232 make
  // 257, which is refused. In the last row, C2 85 is the UTF-8 form of the control character
  // U+0085, which a test for bytes below 0x20 or equal to 0x7F would miss.
  const std::pair<std::string, bool> cases[] = {
      {base + std::string(256 - base.size(), 'a'), true},
      {base + std::string(257 - base.size(), 'a'), false},
      {base + "\x01"
              "tail",
       false},
      {base + "\x7f", false},
      {base + "\xc2\x85"
              "tail",
       false},
  };
  for (const auto& [stored, sent] : cases) {
    credentials_.secrets[{"Ondra", "openrouter-api-key"}] = stored;
    // The client keeps its requests across passes, so the list is emptied to make the count below
    // belong to this case alone.
    http_->requests.clear();
    http_->answer(200, R"({"data":{"total_credits":25}})");
    const auto usage = read_openrouter_usage(context());
    EXPECT_EQ(http_->requests.size(), sent ? 1u : 0u) << stored.size();
    if (!sent) {
      EXPECT_EQ(
          usage.unavailable_reason,
          "A chave guardada no Credential Manager não é válida; informe-a novamente nas configurações de Cotas de "
          "IA.");
      // With a refused key, the answer prepared above was never used. A new client keeps it out of
      // the next case, whose context() call picks up the replacement.
      http_ = std::make_shared<testing::FakeHttpClient>();
    }
  }
}

// Each transport failure says what happened: a time limit, TLS, a refused connection.
TEST_F(ApiKeyProbeTest, TransportFailuresSayWhatHappened) {
  using F = platform::HttpFailure;
  // A failure of kind `other` shares the time-limit text, so only TLS and connection problems get
  // a message of their own.
  const std::pair<F, const char*> cases[] = {
      {F::timed_out, "A fonte oficial não respondeu dentro do limite de 4s."},
      {F::other, "A fonte oficial não respondeu dentro do limite de 4s."},
      {F::secure_connection, "A conexão segura (TLS) com a fonte oficial falhou."},
      {F::connection, "Não foi possível conectar à fonte oficial."},
  };
  for (const auto& [kind, reason] : cases) {
    // The failure is armed separately before each probe, so both meet the same kind and must map
    // it to the same text.
    http_->fail_transport(kind);
    EXPECT_EQ(read_openrouter_usage(context()).unavailable_reason, reason);
    http_->fail_transport(kind);
    EXPECT_EQ(read_opencode_go_usage(context()).unavailable_reason, reason);
  }
}

TEST_F(ApiKeyProbeTest, MissingKeyClientOrAnswer) {
  // A text of blanks only trims to nothing and counts as a key not configured, not as an invalid
  // one.
  credentials_.secrets[{"Ondra", "openrouter-api-key"}] = " \t ";
  EXPECT_EQ(read_openrouter_usage(context()).unavailable_reason,
            "Chave não configurada. Informe uma chave nas configurações de Cotas de IA para consultar o saldo em "
            "dólares.");
  credentials_.secrets.clear();
  EXPECT_EQ(read_opencode_go_usage(context()).unavailable_reason,
            "Chave não configurada. Informe uma chave nas configurações de Cotas de IA para consultar a cota do "
            "OpenCode Go.");
  EXPECT_TRUE(http_->requests.empty());
  // A context without any store is reported with the same text as a store that answers no_store.
  auto no_store = context();
  no_store.credentials = nullptr;
  EXPECT_EQ(read_opencode_go_usage(no_store).status, "unavailable");
  EXPECT_EQ(read_opencode_go_usage(no_store).unavailable_reason, "O Credential Manager do Windows está indisponível.");

  // The key has to be back before the client is taken away; otherwise the probe would stop at the
  // missing key and never reach the client check.
  credentials_.secrets[{"Ondra", "opencode-go-api-key"}] = kGoKey;
  http_available_ = false;
  EXPECT_EQ(read_opencode_go_usage(context()).unavailable_reason, "Cliente HTTP indisponível.");
  http_available_ = true;
  http_->fail_transport();
  EXPECT_EQ(read_opencode_go_usage(context()).unavailable_reason,
            "A fonte oficial não respondeu dentro do limite de 4s.");
}

TEST_F(ApiKeyProbeTest, OpenCodeGoReadsItsWindows) {
  // The 130 percent is capped, giving 100 used and 0 remaining, and the text "12" is accepted as a
  // number. "extra" is not a known window and is dropped, which leaves three.
  http_->answer(200, R"({"usage":{"rolling":{"percent":130,"resetsAt":)" + std::to_string(kNowSeconds + 600) +
                         R"(},"weekly":{"percent":40},"monthly":{"percent":"12"},"extra":{"percent":1}}})");
  const auto usage = read_opencode_go_usage(context());
  ASSERT_EQ(usage.status, "available");
  EXPECT_EQ(usage.plan, "Go · $10/mês");
  EXPECT_EQ(usage.source, "OpenCode Go API · /zen/go/v1/usage");
  ASSERT_EQ(usage.windows.size(), 3u);
  // The number after the dash is the window's position in the result, hence rolling-0, weekly-1
  // and monthly-2.
  EXPECT_EQ(usage.windows[0].id, "rolling-0");
  EXPECT_EQ(usage.windows[0].label, "Janela atual (5h)");
  EXPECT_EQ(usage.windows[0].used_percent, 100.0);
  EXPECT_EQ(usage.windows[0].remaining_percent, 0.0);
  EXPECT_EQ(usage.windows[0].resets_at_unix_seconds, kNowSeconds + 600);
  EXPECT_EQ(usage.windows[1].id, "weekly-1");
  // 7 * 24 * 60 = 10080 minutes; the monthly window below counts 30 days, 30 * 24 * 60 = 43200.
  EXPECT_EQ(usage.windows[1].window_minutes, 10080u);
  EXPECT_EQ(usage.windows[1].used_percent, 40.0);
  EXPECT_EQ(usage.windows[1].remaining_percent, 60.0);
  EXPECT_FALSE(usage.windows[1].resets_at_unix_seconds.has_value());
  EXPECT_EQ(usage.windows[2].id, "monthly-2");
  EXPECT_EQ(usage.windows[2].label, "Mensal");
  EXPECT_EQ(usage.windows[2].window_minutes, 43200u);
  EXPECT_FALSE(usage.credits_remaining.has_value());
  EXPECT_EQ(http_->requests[0].url, "https://opencode.test/zen/go/v1/usage");
  EXPECT_EQ(http_->header(0, "x-opencode-session"), "ondra");
  EXPECT_EQ(http_->header(0, "Authorization"), std::string("Bearer ") + kGoKey);
}

TEST_F(ApiKeyProbeTest, OpenCodeGoRenewedAndMissingWindows) {
  // The reset time is given in milliseconds here and must come out in seconds. It lies 5 seconds
  // in the past, so the reported 70 percent belongs to a finished cycle and is replaced by 0 used
  // and 100 remaining. The windows also stand at the top level, without the "usage" wrapper.
  http_->answer(200, R"({"weekly":{"percent":70,"resetsAt":)" + std::to_string((kNowSeconds - 5) * 1000) + "}}");
  auto usage = read_opencode_go_usage(context());
  ASSERT_EQ(usage.windows.size(), 1u);
  EXPECT_EQ(usage.windows[0].used_percent, 0.0);
  EXPECT_EQ(usage.windows[0].remaining_percent, 100.0);
  EXPECT_EQ(usage.windows[0].reset_description, "Ciclo renovado");
  EXPECT_EQ(usage.windows[0].resets_at_unix_seconds, kNowSeconds - 5);

  // Neither entry is usable: one percent is not a number and the other window is not an object.
  // With no window left the reading is unavailable, not an empty success.
  http_->answer(200, R"({"usage":{"weekly":{"percent":"n/a"},"rolling":3}})");
  usage = read_opencode_go_usage(context());
  EXPECT_EQ(usage.unavailable_reason, "A resposta não expôs uma cota confirmada.");
  // The empty body is not valid JSON, yet the refusal is what gets reported, because the status is
  // judged first.
  http_->answer(401, "");
  EXPECT_EQ(read_opencode_go_usage(context()).unavailable_reason, "A chave OpenCode Go foi recusada.");
  http_->answer(503, R"({"usage":{"weekly":{"percent":1}}})");
  EXPECT_EQ(read_opencode_go_usage(context()).unavailable_reason, "A fonte oficial recusou a consulta (HTTP 503).");
}

}  // namespace
}  // namespace ondra::usage
