#pragma once
// What a provider probe reaches outside itself: the HTTP client, the environment, the clock,
// the credential store, the providers' addresses and the bounds of its child processes.
// Production code takes `system_probe_context`; tests hand in fakes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/credentials.hpp"
#include "platform/directory_listing.hpp"
#include "platform/http.hpp"

namespace ondra::usage {

// The providers' HTTPS base addresses (scheme and host, no trailing slash); each probe
// appends its fixed path.
struct UsageEndpoints {
  std::string claude = "https://api.anthropic.com";
  std::string codex = "https://chatgpt.com";
  std::string antigravity_daily = "https://daily-cloudcode-pa.googleapis.com";
  std::string antigravity_production = "https://cloudcode-pa.googleapis.com";
  std::string google_oauth = "https://oauth2.googleapis.com";
  std::string openrouter = "https://openrouter.ai";
  std::string opencode_go = "https://opencode.ai";
};

// Reads one secret of the system's credential store by service and user name; nothing for
// a missing entry or any failure of the store (the two are not told apart).
class CredentialReader {
 public:
  virtual ~CredentialReader() = default;
  virtual std::optional<std::string> read_secret(std::string_view service, std::string_view user) = 0;
  // The secret, or why there is none; a reader that cannot tell says `missing`.
  virtual platform::SecretLookup lookup_secret(std::string_view service, std::string_view user) {
    auto secret = read_secret(service, user);
    if (!secret) return {std::nullopt, platform::SecretProblem::missing};
    return {std::move(secret), platform::SecretProblem::none};
  }
};

// Asked of a probe that the refresh gave up on: it starts no further child, and the children
// it keeps open (the Codex app-server) are ended at once, so it returns soon and its provider
// can be read again. Safe to use from any thread.
class ProbeStop {
 public:
  void request() {
    std::map<int, std::function<void()>> ends;
    {
      std::lock_guard lock(mutex_);
      if (requested_) return;
      requested_ = true;
      ends.swap(ends_);
    }
    for (auto& [key, end] : ends) end();
  }

  bool requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }

  // Runs `end` when a stop is asked, or at once when it already was. The holder answered
  // takes the registration back when it goes, so `end` never outlives what it ends.
  [[nodiscard]] std::shared_ptr<void> on_stop(std::function<void()> end) {
    std::unique_lock lock(mutex_);
    if (requested_) {
      lock.unlock();
      end();
      return nullptr;
    }
    const int key = next_key_++;
    ends_.emplace(key, std::move(end));
    return std::shared_ptr<void>(nullptr, [this, key](void*) {
      std::lock_guard unregister(mutex_);
      ends_.erase(key);
    });
  }

 private:
  mutable std::mutex mutex_;
  bool requested_ = false;
  int next_key_ = 0;
  std::map<int, std::function<void()>> ends_;
};

// What one probe's wsl.exe runs have spent together, shared by the copies of its bounds.
struct WslSpent {
  std::atomic<std::int64_t> milliseconds{0};
};

// Every child run and every wait of a probe is bounded.
struct ChildBounds {
  std::chrono::milliseconds tool_run{15000};  // one wsl.exe run, one where.exe run
  // All wsl.exe runs of one probe together: a WSL whose distributions hang costs the probe
  // this at most, so its own credentials are still read well within the refresh's limit.
  std::chrono::milliseconds wsl_total{30000};
  std::shared_ptr<WslSpent> wsl_spent = std::make_shared<WslSpent>();
  std::chrono::milliseconds tool_poll{50};
  std::chrono::milliseconds app_server_initialize{2000};
  std::chrono::milliseconds app_server_read{3000};
  std::chrono::milliseconds app_server_exit{2000};  // waiting for the ended app-server
  std::chrono::milliseconds log_walk{1500};         // the walk of the Codex session logs
  std::shared_ptr<ProbeStop> stop;                  // none: the probe is never given up
  bool stopped() const { return stop && stop->requested(); }
};

struct ProbeContext {
  std::function<core::Result<std::shared_ptr<platform::HttpClient>>()> http_client;
  // An environment variable's bytes, or nothing when it is unset.
  std::function<std::optional<std::string>(std::string_view name)> environment;
  std::function<std::int64_t()> now_unix_ms;
  CredentialReader* credentials = nullptr;           // none: the store counts as unavailable
  platform::DirectoryReader* directories = nullptr;  // none: this machine's file system
  UsageEndpoints endpoints;
  ChildBounds bounds;

  // The variable when it is set and valid UTF-8.
  std::optional<std::string> environment_text(std::string_view name) const;
};

// The process's own environment, clock and shared HTTP client, with the given store.
ProbeContext system_probe_context(CredentialReader* credentials);

}  // namespace ondra::usage
