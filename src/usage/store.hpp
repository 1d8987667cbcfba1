#pragma once
// The usage store: the last usage report, answered at once, and the background refresh
// that reads every enabled provider in parallel and publishes each result as it arrives.
// At most one refresh worker runs at a time; a change asked for during a run makes the
// worker run once more, so the change is never lost to a run that started before it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "usage/probe_context.hpp"
#include "usage/records.hpp"

namespace ondra::usage {

inline constexpr core::PageEvent<SubscriptionUsageReport> kUsageUpdatedEvent{"ondra://subscription-usage-updated"};
inline constexpr std::chrono::seconds kFreshness{60};

std::filesystem::path subscription_cache_path();
// The finished report of the last run, or nothing for a missing or invalid file.
std::optional<SubscriptionUsageReport> load_subscription_cache();
// Written whole (temporary sibling, then rename), so a crash leaves the old or the new report;
// writes of the worker and of the settings commands take turns, so two of them cannot leave a
// mixed file.
bool save_subscription_cache(const SubscriptionUsageReport& report);

// Enabled providers first in the user's order, then disabled ones in the user's order;
// ids the order does not name follow the named ones in their previous order.
void sort_providers(std::vector<ProviderUsage>& providers, const std::vector<std::string>& order);

// Everything the store reaches outside itself; tests hand in fakes.
struct UsageHooks {
  // Reads one provider (blocking); the store bounds the wait with `probe_limit` and, when it
  // gives up, asks `stop` of the probe so that its children end.
  std::function<ProviderUsage(std::string_view id, const std::shared_ptr<ProbeStop>& stop)> probe;
  // The update event to every window; empty drops it.
  std::function<void(const SubscriptionUsageReport&)> emit;
  std::function<bool()> debug_mode;
  std::function<void(std::string_view operation, std::uint64_t duration_ms, std::string_view outcome,
                     std::string_view message)>
      audit;
  std::function<core::Instant()> monotonic_now = core::monotonic_now;
  std::function<std::vector<std::string>()> disabled_providers;
  std::function<std::vector<std::string>()> provider_order;
  std::function<void(const std::vector<ProviderUsage>&)> record_history;
  // A probe still out after this is given up: its provider is marked failed, its children
  // are ended, and whatever it answers later is dropped, so no run can keep the refresh flag
  // set for the life of the process and no run sees an earlier run's reading.
  std::chrono::milliseconds probe_limit{90000};
};

// The hooks of the real program: real probes, preferences, history and clock; events and
// audit entries through the given functions.
UsageHooks system_usage_hooks();

class UsageStore : public std::enable_shared_from_this<UsageStore> {
 public:
  static std::shared_ptr<UsageStore> create(UsageHooks hooks);

  // The report to answer; a stale or forced read starts a refresh.
  SubscriptionUsageReport load_usage_report(bool force_refresh);
  void start_usage_refresh();
  // Makes the stored report stale and starts a refresh (or asks the running one for another run).
  void invalidate_usage_report();
  // Asks a run under way for one more run, without starting one when none runs: the running
  // one sorts by the order it read at its start and would undo a change made since.
  void rerun_if_running();
  bool refresh_running() const { return running_.load(); }

  // Applies `change` to the stored report under the lock, without touching its instant, and
  // answers a copy; nothing when no report is stored.
  std::optional<SubscriptionUsageReport> change_stored_report(
      const std::function<void(SubscriptionUsageReport&)>& change);
  void emit_usage_updated(const SubscriptionUsageReport& report) const;
  const UsageHooks& hooks() const { return hooks_; }

 private:
  explicit UsageStore(UsageHooks hooks) : hooks_(std::move(hooks)) {}
  struct Stored {
    SubscriptionUsageReport report;
    core::Instant instant;
  };

  void ensure_started();
  bool fresh(const Stored& stored) const;
  void store(const SubscriptionUsageReport& report);
  std::optional<SubscriptionUsageReport> stored_copy();
  void run_worker();
  SubscriptionUsageReport run_once();
  std::vector<ProviderUsage> starting_list(const std::vector<std::string>& disabled,
                                           const std::vector<std::string>& order);
  void audit_probe(std::string_view id, std::uint64_t duration_ms, const ProviderUsage& entry) const;

  UsageHooks hooks_;
  std::once_flag started_;
  std::mutex mutex_;
  std::optional<Stored> stored_;
  std::atomic<bool> running_{false};
  std::atomic<bool> rerun_{false};

  // The probes still running, by provider: a run does not start a provider's probe while an
  // earlier one (given up) is still out, so no provider is read twice at the same time.
  std::mutex probes_mutex_;
  std::vector<std::string> probes_out_;
};

// The process's store, made on first use with `system_usage_hooks` and the given event and
// audit functions (set once by the shell before the first command).
void configure_usage_store(std::function<void(const SubscriptionUsageReport&)> emit, std::function<bool()> debug_mode,
                           decltype(UsageHooks::audit) audit);
std::shared_ptr<UsageStore> usage_store();

}  // namespace ondra::usage
