#include "usage/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "core/kill_during_saves.hpp"
#include "test_environment.hpp"
#include "usage_data_folder.hpp"

namespace ondra::usage {
namespace {

using namespace std::chrono_literals;

// Fake probes, a fake monotonic clock, and every event and audit entry recorded.
class StoreTest : public UsageDataFolderTest {
 protected:
  std::shared_ptr<UsageStore> make_store() {
    UsageHooks hooks;
    hooks.probe = [this](std::string_view id) { return probe(id); };
    hooks.emit = [this](const SubscriptionUsageReport& report) {
      std::lock_guard lock(mutex_);
      events_.push_back(report);
      changed_.notify_all();
    };
    hooks.debug_mode = [] { return true; };
    hooks.audit = [this](std::string_view op, std::uint64_t, std::string_view outcome, std::string_view message) {
      std::lock_guard lock(mutex_);
      audits_.push_back(std::string(op) + " " + std::string(outcome) + " " + std::string(message));
    };
    hooks.monotonic_now = [this] { return core::Instant{} + 1h + clock_.load(); };
    hooks.disabled_providers = [this] {
      std::lock_guard lock(mutex_);
      return disabled_;
    };
    hooks.provider_order = [this] {
      std::lock_guard lock(mutex_);
      return order_;
    };
    hooks.record_history = [this](const std::vector<ProviderUsage>& providers) {
      std::lock_guard lock(mutex_);
      history_.push_back(providers);
    };
    hooks.probe_limit = probe_limit_;
    return UsageStore::create(std::move(hooks));
  }

  ProviderUsage probe(std::string_view id) {
    {
      std::lock_guard lock(mutex_);
      ++probe_calls_;
    }
    if (id == throwing_) throw std::runtime_error("probe fault");
    if (id == hanging_) hang_.get_future().wait_for(5s);
    ProviderUsage usage = failed_provider_usage(id);
    usage.status = "available";
    usage.source = "Fonte falsa";
    usage.unavailable_reason.reset();
    usage.sampled_at_unix_ms = 1;
    return usage;
  }

  // The events up to and including the next "ready" one.
  std::vector<SubscriptionUsageReport> wait_for_ready(std::size_t readies = 1) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 30s, [&] {
      return std::count_if(events_.begin(), events_.end(), [](auto& e) { return e.scan_status == "ready"; }) >=
             static_cast<long>(readies);
    }));
    return events_;
  }

  static std::vector<std::string> ids(const SubscriptionUsageReport& report) {
    std::vector<std::string> out;
    for (const auto& p : report.providers) out.push_back(p.id + (p.disabled ? "*" : ""));
    return out;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SubscriptionUsageReport> events_;
  std::vector<std::string> audits_;
  std::vector<std::vector<ProviderUsage>> history_;
  std::vector<std::string> disabled_, order_;
  std::atomic<std::chrono::milliseconds> clock_{0ms};
  int probe_calls_ = 0;
  std::string throwing_, hanging_;
  std::promise<void> hang_;
  std::chrono::milliseconds probe_limit_{20000};
};

TEST_F(StoreTest, FirstReadAnswersPlaceholdersThenEventsFollow) {
  auto store = make_store();
  const auto first = store->load_usage_report(false);
  EXPECT_EQ(first.scan_status, "running");
  EXPECT_EQ(first.providers.size(), 5u);
  EXPECT_EQ(first.providers[0].source, kPlaceholderSource);
  const auto events = wait_for_ready();
  EXPECT_EQ(events.size(), 6u);  // five results, then the final one
  EXPECT_EQ(events.back().providers[0].status, "available");
  EXPECT_TRUE(load_subscription_cache().has_value());
  EXPECT_EQ(history_.size(), 1u);
  EXPECT_FALSE(store->refresh_running());
}

TEST_F(StoreTest, FreshForFiftyNineSecondsStaleAtSixty) {
  auto store = make_store();
  (void)store->load_usage_report(false);
  wait_for_ready();
  clock_ = 59900ms;
  EXPECT_EQ(store->load_usage_report(false).scan_status, "ready");
  EXPECT_FALSE(store->refresh_running());
  EXPECT_EQ(probe_calls_, 5);
  clock_ = 60000ms;
  EXPECT_EQ(store->load_usage_report(false).scan_status, "running");
  wait_for_ready(2);
  EXPECT_EQ(probe_calls_, 10);
}

TEST(SubscriptionCacheFileTest, AKillDuringASaveLeavesTheOldOrTheNewReport) {
  const auto folder = test_support::kill_test_folder("ondra-cache-kill");
  std::filesystem::remove_all(folder);
  test_support::ScopedEnvironment local("LOCALAPPDATA", folder.string());
  auto older = placeholder_usage_report("ready");
  older.sampled_at_unix_ms = 1;
  auto newer = older;
  newer.sampled_at_unix_ms = 2;
  for (auto& provider : newer.providers) {
    provider.status = "available";
    for (int n = 0; n < 40; ++n) {
      QuotaWindow window;
      window.id = "w" + std::to_string(n);
      window.label = "Cota";
      provider.windows.push_back(window);
    }
  }
  const std::string older_text = report_pretty_text(older), newer_text = report_pretty_text(newer);
  ASSERT_TRUE(save_subscription_cache(older));
  test_support::kill_during_saves(
      120, [&](unsigned n) { (void)save_subscription_cache(n % 2 == 0 ? newer : older); },
      [&](int round) {
        // What the next start reads: the whole old report or the whole new one.
        const auto loaded = load_subscription_cache();
        ASSERT_TRUE(loaded.has_value()) << "round " << round;
        const std::string text = report_pretty_text(*loaded);
        ASSERT_TRUE(text == older_text || text == newer_text) << "round " << round;
      });
  struct stat info {};
  ASSERT_EQ(::stat(subscription_cache_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::filesystem::remove_all(folder);
}

TEST_F(StoreTest, CachedReportIsStaleAtStart) {
  auto seeded = placeholder_usage_report("ready");
  seeded.scan_status = "ready";
  seeded.providers.pop_back();  // no opencode-go entry: the run adds a failed one
  ASSERT_TRUE(save_subscription_cache(seeded));
  disabled_ = {"opencode-go"};
  auto store = make_store();
  const auto first = store->load_usage_report(false);
  EXPECT_EQ(first.scan_status, "running");
  EXPECT_EQ(first.providers.size(), 4u);
  const auto final_report = wait_for_ready().back();
  EXPECT_EQ(final_report.providers.back().id, "opencode-go");
  EXPECT_TRUE(final_report.providers.back().disabled);
  EXPECT_EQ(final_report.providers.back().unavailable_reason, kFailedReason);
}

TEST_F(StoreTest, OrderingAndAllDisabled) {
  order_ = {"openrouter", "claude"};
  disabled_ = {"codex"};
  auto store = make_store();
  (void)store->load_usage_report(true);
  EXPECT_EQ(ids(wait_for_ready().back()),
            (std::vector<std::string>{"openrouter", "claude", "antigravity", "opencode-go", "codex*"}));

  disabled_ = {"claude", "codex", "antigravity", "openrouter", "opencode-go"};
  events_.clear();
  (void)store->load_usage_report(true);
  const auto events = wait_for_ready();
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(probe_calls_, 4);
  for (const auto& p : events.back().providers) EXPECT_TRUE(p.disabled);
}

TEST_F(StoreTest, ThrowingAndHangingProbesBecomeFailedEntries) {
  throwing_ = "codex";
  hanging_ = "antigravity";
  probe_limit_ = 200ms;
  auto store = make_store();
  (void)store->load_usage_report(true);
  const auto final_report = wait_for_ready().back();
  hang_.set_value();
  for (const auto& p : final_report.providers) {
    const bool failed = p.id == "codex" || p.id == "antigravity";
    EXPECT_EQ(p.status, failed ? "unavailable" : "available") << p.id;
    if (failed) {
      EXPECT_EQ(p.unavailable_reason, kFailedReason);
    }
  }
  EXPECT_FALSE(store->refresh_running());
  std::lock_guard lock(mutex_);
  EXPECT_NE(std::find(audits_.begin(), audits_.end(), "subscription_usage_codex error Consulta falhou."),
            audits_.end());
  EXPECT_NE(
      std::find(audits_.begin(), audits_.end(), "subscription_usage_opencode-go ok Cota confirmada · Fonte falsa"),
      audits_.end());
}

TEST_F(StoreTest, ChangeDuringARunMakesTheWorkerRunAgain) {
  hanging_ = "claude";
  auto store = make_store();
  (void)store->load_usage_report(true);
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 30s, [&] { return events_.size() == 4; }));  // claude still out
    disabled_ = {"claude"};  // switched off while the first run waits for claude
  }
  store->invalidate_usage_report();
  hang_.set_value();
  const auto final_report = wait_for_ready(2).back();
  EXPECT_TRUE(std::find_if(final_report.providers.begin(), final_report.providers.end(), [](auto& p) {
                return p.id == "claude";
              })->disabled);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(history_.size(), 2u);
  for (const auto& p : history_.back())
    if (p.id == "claude") {
      EXPECT_TRUE(p.disabled);
    }
}

TEST(SortProvidersTest, UnknownIdsFollowListedOnes) {
  std::vector<ProviderUsage> list;
  for (const char* id : {"claude", "edited", "codex", "openrouter"})
    list.push_back(blank_provider_usage(id, "", "", "", ""));
  list[0].disabled = true;
  sort_providers(list, {"openrouter", "claude"});
  std::vector<std::string> got;
  for (const auto& p : list) got.push_back(p.id);
  EXPECT_EQ(got, (std::vector<std::string>{"openrouter", "edited", "codex", "claude"}));
}

}  // namespace
}  // namespace ondra::usage
