#pragma once
// What the probe tests share: a fresh folder per test, a fake HTTP client with recorded
// answers, a fake credential store, a fixed clock and environment, and fake tools (wsl.exe
// with scripted distributions, where.exe, the assistants' CLIs) on the search path.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "test_environment.hpp"
#include "usage/probe_context.hpp"

namespace ondra::usage::testing {

namespace fs = std::filesystem;

class FakeHttpClient : public platform::HttpClient {
 public:
  void answer(long status, std::string body) {
    replies_.push_back(Reply{platform::HttpAnswer{status, std::move(body)}, {}});
  }
  void fail_transport(platform::HttpFailure kind = platform::HttpFailure::timed_out) {
    replies_.push_back(Reply{std::nullopt, kind});
  }

  core::Result<platform::HttpAnswer> send(const platform::HttpRequest& request) override {
    platform::HttpFailure kind;
    return send_telling(request, kind);
  }
  core::Result<platform::HttpAnswer> send_telling(const platform::HttpRequest& request,
                                                  platform::HttpFailure& kind) override {
    requests.push_back(request);
    kind = platform::HttpFailure::timed_out;
    if (replies_.empty() || !replies_.front().answer) {
      if (!replies_.empty()) {
        kind = replies_.front().failure;
        replies_.pop_front();
      }
      return core::fail("Operation timed out");
    }
    auto reply = *replies_.front().answer;
    replies_.pop_front();
    return reply;
  }

  std::string header(std::size_t request, const std::string& name) const {
    for (const auto& header : requests.at(request).headers)
      if (header.name == name) return header.value;
    return "<absent>";
  }

  std::vector<platform::HttpRequest> requests;

 private:
  struct Reply {
    std::optional<platform::HttpAnswer> answer;
    platform::HttpFailure failure;
  };
  std::deque<Reply> replies_;
};

class FakeCredentials : public CredentialReader {
 public:
  std::optional<std::string> read_secret(std::string_view service, std::string_view user) override {
    return lookup_secret(service, user).secret;
  }
  platform::SecretLookup lookup_secret(std::string_view service, std::string_view user) override {
    if (problem) return {std::nullopt, *problem};
    auto it = secrets.find({std::string(service), std::string(user)});
    if (it == secrets.end()) return {std::nullopt, platform::SecretProblem::missing};
    return {it->second, platform::SecretProblem::none};
  }
  std::map<std::pair<std::string, std::string>, std::string> secrets;
  std::optional<platform::SecretProblem> problem;  // the store's failure, for every entry
};

inline constexpr std::int64_t kNowMs = 1'760'000'000'000;  // a fixed instant in 2025
inline constexpr std::int64_t kNowSeconds = kNowMs / 1000;

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline void write_script(const fs::path& path, std::string_view body) {
  write_text(path, std::string("#!/bin/sh\n") + std::string(body) + "\n");
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// The listing as wsl.exe prints it: UTF-16 little-endian, each name and a CR LF.
inline std::string utf16_listing(const std::vector<std::string>& names) {
  std::string bytes;
  for (const auto& name : names) {
    for (char16_t unit : core::utf8_to_utf16(name + "\r\n")) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
  }
  return bytes;
}

// The bound a hung-child test measures: its short test value, or the product's own bound
// when ONDRA_PROBE_BOUNDS_BENCH is set (bench/probe_bounds/run measures those runs).
inline std::chrono::milliseconds measured_bound(std::chrono::milliseconds test_value,
                                                std::chrono::milliseconds product_value) {
  return std::getenv("ONDRA_PROBE_BOUNDS_BENCH") ? product_value : test_value;
}

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-usage-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "wsl" / "distros");
    ondra::test_support::set_environment("FAKE_WSL_ROOT", (root_ / "wsl").string());
    http_ = std::make_shared<FakeHttpClient>();
    use_tools({});
  }
  void TearDown() override { fs::remove_all(root_); }

  // Only the named fake tool folders (and the system's own tools) are on the search path.
  void use_tools(const std::vector<std::string>& folders) {
    std::string path;
    for (const auto& folder : folders) path += std::string(USAGE_TEST_TOOLS) + "/" + folder + ":";
    path += (root_ / "bin").string() + ":/usr/bin:/bin";
    ondra::test_support::set_environment("PATH", path);
  }

  // A tool of our own on the search path.
  void add_tool(const std::string& name, std::string_view body) { write_script(root_ / "bin" / name, body); }

  void set_distros(const std::vector<std::string>& names) { write_text(root_ / "wsl" / "list", utf16_listing(names)); }

  fs::path distro(const std::string& name, std::string_view home) {
    const fs::path dir = root_ / "wsl" / "distros" / name;
    fs::create_directories(dir / "bin");
    write_text(dir / "home", home);
    return dir;
  }

  void add_distro_tool(const std::string& distro_name, const std::string& tool, std::string_view body) {
    write_script(root_ / "wsl" / "distros" / distro_name / "bin" / tool, body);
  }

  std::string wsl_calls() const {
    std::ifstream in(root_ / "wsl" / "calls.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ProbeContext context() {
    ProbeContext c;
    auto http = http_;
    c.http_client = [http, this]() -> core::Result<std::shared_ptr<platform::HttpClient>> {
      if (!http_available_) return core::fail("no client");
      return std::shared_ptr<platform::HttpClient>(http);
    };
    c.environment = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env_.find(std::string(name));
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    c.now_unix_ms = [] { return kNowMs; };
    c.credentials = &credentials_;
    c.endpoints =
        UsageEndpoints{"https://claude.test", "https://codex.test",      "https://daily.test",   "https://prod.test",
                       "https://oauth.test",  "https://openrouter.test", "https://opencode.test"};
    // Generous bounds, so that a loaded machine never fails a test; the tests of a hung
    // child shorten the one they measure.
    c.bounds.tool_run = std::chrono::milliseconds(10000);
    c.bounds.tool_poll = std::chrono::milliseconds(5);
    c.bounds.app_server_initialize = std::chrono::milliseconds(10000);
    c.bounds.app_server_read = std::chrono::milliseconds(10000);
    c.bounds.app_server_exit = std::chrono::milliseconds(5000);
    c.bounds.log_walk = std::chrono::milliseconds(60000);
    return c;
  }

  fs::path root_;
  std::shared_ptr<FakeHttpClient> http_;
  bool http_available_ = true;
  std::map<std::string, std::string> env_;
  FakeCredentials credentials_;
};

}  // namespace ondra::usage::testing
