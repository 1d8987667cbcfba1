// The probes read their figures from a local HTTPS server through the real client, with
// certificate checking on: a test CA made here with openssl signs the server's certificate,
// and the client trusts that CA only when the test hands it over.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/base64.hpp"
#include "core/child_process.hpp"
#include "probe_harness.hpp"
#include "usage/probes/probes.hpp"

namespace ondra::usage {
namespace {

using testing::write_text;

// Every test here needs serve() before tls_context(): the server picks its port, and only
// serve()'s answer carries the base address that the probe's endpoints are built from.
// Certificates, routes and the request log all lie under the inherited root_.
class TlsProbeTest : public testing::ProbeTest {
 protected:
  // The base fixture goes first because make_certificates() writes into root_.
  void SetUp() override {
    ProbeTest::SetUp();
    make_certificates();
  }

  // The server works from files under root_, so it is ended and waited for before the base fixture
  // tears down. server_ is null when no server was started.
  void TearDown() override {
    if (server_) {
      server_->terminate();
      server_->wait_for_exit(std::chrono::milliseconds(2000));
    }
    ProbeTest::TearDown();
  }

  // The assertion ends only this helper, so the commands after a failed one still run; gtest then
  // skips the test body, because a fatal failure in SetUp() stops it.
  void openssl(std::vector<std::string> args) {
    auto run =
        core::run_hidden_with_deadline(core::hidden_command("openssl", std::move(args)), std::chrono::seconds(20),
                                       std::chrono::milliseconds(10), core::kToolPageOutputCap);
    ASSERT_TRUE(run.ok() && run->succeeded()) << (run.ok() ? run->stderr_bytes : run.error());
  }

  // The order matters: the CA comes first, then the server's key and request, then the signing
  // that needs both. -nodes leaves the keys unencrypted, so no command stops to ask for a
  // passphrase.
  void make_certificates() {
    const std::string dir = root_.string() + "/";
    // The client checks the host it calls against these names, so "localhost" here must match the
    // host in the address serve() returns. They go in through -extfile at signing, as the request
    // itself carries no extensions.
    write_text(root_ / "server.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             dir + "ca.key", "-out", dir + "ca.pem", "-days", "1", "-subj", "/CN=Ondra Test CA"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             dir + "server.key", "-out", dir + "server.csr", "-subj", "/CN=localhost"});
    openssl({"x509", "-req", "-in", dir + "server.csr", "-CA", dir + "ca.pem", "-CAkey", dir + "ca.key",
             "-CAcreateserial", "-out", dir + "server.pem", "-days", "1", "-extfile", dir + "server.ext"});
  }

  // Starts the server with the given routes and answers its base address.
  std::string serve(const core::Json& routes) {
    write_text(root_ / "routes.json", core::dump_compact(routes));
    auto started = core::InteractiveChild::start(core::hidden_command(
        "python3",
        {std::string(USAGE_TEST_DIR) + "/tls_server.py", (root_ / "server.pem").string(),
         (root_ / "server.key").string(), (root_ / "routes.json").string(), (root_ / "requests.log").string()}));
    // EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function that returns a
    // value; the early return does its work.
    EXPECT_TRUE(started.ok());
    if (!started.ok()) return "";
    server_ = std::move(*started);
    std::string port;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (port.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
      if (server_->read(port, std::chrono::milliseconds(100)) == core::InteractiveChild::ReadOutcome::ended) break;
    EXPECT_NE(port.find('\n'), std::string::npos) << "the server did not start";
    return "https://localhost:" + port.substr(0, port.find('\n'));
  }

  ProbeContext tls_context(const std::string& base, bool trust_test_ca) {
    ProbeContext c = context();
    platform::HttpClientOptions options;
    // The test server answers at once; limits of the test's own keep a busy machine's slow
    // handshake from reading as a server that did not answer.
    options.connect_timeout = std::chrono::seconds(30);
    options.total_timeout = std::chrono::seconds(60);
    // Without this option the client has no reason to accept the test CA, which is how a test gets
    // a refused handshake.
    if (trust_test_ca) options.trusted_ca_file = root_ / "ca.pem";
    auto client = platform::make_http_client(options);
    EXPECT_TRUE(client.ok());
    auto shared = client.ok() ? *client : nullptr;
    // The lambda shares ownership of the one client, so each call gets the same client and it
    // outlives this function.
    c.http_client = [shared]() -> core::Result<std::shared_ptr<platform::HttpClient>> { return shared; };
    // All the endpoints lead to the same server, so routes are told apart by method and path
    // alone.
    c.endpoints = UsageEndpoints{base, base, base, base, base, base, base};
    return c;
  }

  // Reads the whole log afresh on each call; a log that does not exist reads as an empty string.
  std::string requests_log() const {
    std::ifstream in(root_ / "requests.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static core::Json route(int status, const std::string& body) {
    return core::Json{{"status", status}, {"body", body}};
  }

  std::unique_ptr<core::InteractiveChild> server_;
};

// Two probes share one server and one client. The credits left are derived: 25 total less 5 used
// gives 20, while the weekly percent passes through as the used share. The log check proves that
// the stored key went out as the bearer token.
TEST_F(TlsProbeTest, KeyProbesReadOverVerifiedTls) {
  credentials_.secrets[{"Ondra", "openrouter-api-key"}] = "sk-or-v1-tls-test-key-000";
  credentials_.secrets[{"Ondra", "opencode-go-api-key"}] = "sk-go-tls-test-key-00000";
  const auto base = serve({{"GET /api/v1/credits", route(200, R"({"data":{"total_credits":25,"total_usage":5}})")},
                           {"GET /zen/go/v1/usage", route(200, R"({"usage":{"weekly":{"percent":40}}})")}});
  const auto c = tls_context(base, true);
  const auto openrouter = read_openrouter_usage(c);
  ASSERT_EQ(openrouter.status, "available") << openrouter.unavailable_reason.value_or("");
  EXPECT_EQ(openrouter.credits_remaining, 20.0);
  const auto go = read_opencode_go_usage(c);
  ASSERT_EQ(go.status, "available") << go.unavailable_reason.value_or("");
  EXPECT_EQ(go.windows.at(0).used_percent, 40.0);
  EXPECT_NE(requests_log().find("GET /api/v1/credits Bearer sk-or-v1-tls-test-key-000"), std::string::npos);
}

// The key and the server are in place and only the trust in the CA is missing. The handshake fails
// before any request is written, so the path, and the key with it, must not show up in the log.
TEST_F(TlsProbeTest, AServerOutsideTheTrustedStoreIsRefused) {
  credentials_.secrets[{"Ondra", "openrouter-api-key"}] = "sk-or-v1-tls-test-key-000";
  const auto base = serve({{"GET /api/v1/credits", route(200, R"({"total_credits":25})")}});
  const auto usage = read_openrouter_usage(tls_context(base, false));
  EXPECT_EQ(usage.status, "unavailable");
  EXPECT_EQ(usage.unavailable_reason, "A conexão segura (TLS) com a fonte oficial falhou.");
  EXPECT_EQ(requests_log().find("/api/v1/credits"), std::string::npos);
}

// HOME is pointed into the test folder so that the token comes from the credentials file written
// here.
TEST_F(TlsProbeTest, ClaudeReadsOverVerifiedTls) {
  env_["HOME"] = (root_ / "home").string();
  write_text(root_ / "home/.claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":"claude-tls"}})");
  const auto base = serve({{"GET /api/oauth/usage", route(200, R"({"five_hour":{"utilization":33}})")}});
  const auto usage = read_claude_usage(tls_context(base, true));
  ASSERT_EQ(usage.status, "available") << usage.unavailable_reason.value_or("");
  EXPECT_EQ(usage.windows.at(0).used_percent, 33.0);
}

// The source is asserted instead of the status, which ties the figure to the HTTPS endpoint named
// in it.
TEST_F(TlsProbeTest, CodexReadsOverVerifiedTls) {
  env_["CODEX_HOME"] = (root_ / "codex").string();
  write_text(root_ / "codex/auth.json", R"({"tokens":{"access_token":"codex-tls"}})");
  const auto base =
      serve({{"GET /backend-api/wham/usage", route(200, R"({"rate_limit":{"primary_window":{"used_percent":9}}})")}});
  const auto usage = read_codex_usage(tls_context(base, true));
  ASSERT_EQ(usage.source, "ChatGPT oficial · /backend-api/wham/usage") << usage.unavailable_reason.value_or("");
  EXPECT_EQ(usage.windows.at(0).used_percent, 9.0);
}

// This reply gives a remaining fraction, not a used one: 0.6 becomes 60 percent remaining. The
// window takes its label from modelId.
TEST_F(TlsProbeTest, AntigravityReadsOverVerifiedTls) {
  credentials_.secrets[{"gemini", "antigravity"}] = "agy-tls";
  const auto base = serve({{"POST /v1internal:retrieveUserQuotaSummary",
                            route(200, R"({"quotas":[{"modelId":"gemini","remainingFraction":0.6}]})")}});
  const auto usage = read_antigravity_usage(tls_context(base, true));
  ASSERT_EQ(usage.status, "available") << usage.unavailable_reason.value_or("");
  EXPECT_EQ(usage.windows.at(0).remaining_percent, 60.0);
  EXPECT_EQ(usage.windows.at(0).label, "gemini");
}

// Both windows carry the same instant, the last second of year 9999, once as Unix seconds and once
// as ISO text. Each must parse to 253402300799 and keep its 90 percent used, but get no reset
// description.
TEST_F(TlsProbeTest, AFarNoEndResetKeepsTheUsedShareOverTls) {
  env_["CODEX_HOME"] = (root_ / "codex").string();
  write_text(root_ / "codex/auth.json", R"({"tokens":{"access_token":"codex-tls"}})");
  const auto base =
      serve({{"GET /backend-api/wham/usage",
              route(200, R"({"rate_limit":{"primary_window":{"used_percent":90,"reset_at":253402300799},)"
                         R"("secondary_window":{"used_percent":90,"reset_at":"9999-12-31T23:59:59Z"}}})")}});
  const auto usage = read_codex_usage(tls_context(base, true));
  ASSERT_EQ(usage.source, "ChatGPT oficial · /backend-api/wham/usage") << usage.unavailable_reason.value_or("");
  for (const auto& window : usage.windows) {
    EXPECT_EQ(window.used_percent, 90.0) << window.id;
    EXPECT_EQ(window.resets_at_unix_seconds, 253402300799) << window.id;
    EXPECT_FALSE(window.reset_description.has_value()) << window.id;
  }
}

TEST_F(TlsProbeTest, OnlyTheAccessTokenOfAnUnpaddedKeyringValueReachesTheQuotaHost) {
  std::string wrapped = core::encode_base64(R"({"access_token":"agy-access","refresh_token":"1//agy-refresh-secret"})");
  // Cuts everything after the last character that is not '=', so the value goes in without base64
  // padding.
  wrapped.erase(wrapped.find_last_not_of('=') + 1);
  credentials_.secrets[{"gemini", "antigravity"}] = "go-keyring-base64:" + wrapped;
  const auto base = serve({{"POST /v1internal:retrieveUserQuotaSummary",
                            route(200, R"({"quotas":[{"modelId":"gemini","remainingFraction":0.6}]})")}});
  const auto usage = read_antigravity_usage(tls_context(base, true));
  ASSERT_EQ(usage.status, "available") << usage.unavailable_reason.value_or("");
  EXPECT_NE(requests_log().find("Bearer agy-access"), std::string::npos) << requests_log();
  EXPECT_EQ(requests_log().find("agy-refresh-secret"), std::string::npos) << requests_log();
  // Twelve base64 characters stand for the first nine bytes of the JSON, enough to notice the
  // wrapped value being sent undecoded.
  EXPECT_EQ(requests_log().find(wrapped.substr(0, 12)), std::string::npos) << requests_log();
}

}  // namespace
}  // namespace ondra::usage
