#include "usage/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#ifndef _WIN32  // the kill test forks a saving child
#include "core/kill_during_saves.hpp"
#endif
#include "core/runtime.hpp"
#include "test_environment.hpp"
#include "usage_data_folder.hpp"

namespace ondra::usage {
namespace {

using namespace std::chrono_literals;

// The limit of the tests with a hung probe: the fakes beside it answer at once, and this is
// long enough that only the hung one misses it on a loaded machine.
constexpr std::chrono::milliseconds kHungProbeLimit = 5s;

// Fake probes, a fake monotonic clock, and every event and audit entry recorded. What the fakes
// note is noted under the lock and announced on `changed_`, so a test waits for the note itself.
class StoreTest : public UsageDataFolderTest {
 protected:
  // The store's worker and its probe jobs call into this fixture: it goes only once they have
  // all let go of the store.
  void TearDown() override {
    EXPECT_TRUE(wait_until([&] { return stores_alive_ == 0; }));
    UsageDataFolderTest::TearDown();
  }

  std::shared_ptr<UsageStore> make_store() {
    UsageHooks hooks;
    note(stores_alive_);
    // Held by the store's hooks, so it goes with the store, once the last thread holding the
    // store (the test, the worker, a probe job) has let go and whatever it did is done.
    std::shared_ptr<void> alive(nullptr, [this](void*) {
      std::lock_guard lock(mutex_);
      --stores_alive_;
      changed_.notify_all();
    });
    hooks.probe = [this, alive](std::string_view id, const std::shared_ptr<ProbeStop>& stop) {
      return probe(id, stop);
    };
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

  ProviderUsage probe(std::string_view id, const std::shared_ptr<ProbeStop>& stop) {
    {
      std::lock_guard lock(mutex_);
      ++probe_calls_;
      ++calls_of_[std::string(id)];
      changed_.notify_all();
    }
    if (id == throwing_) throw std::runtime_error("probe fault");
    if (together_) {
      // Every probe waits until all of them have started: one queued behind another never
      // sees the rest (the guard only keeps a failure from hanging).
      together_->count_down();
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (!together_->try_wait() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
      if (!together_->try_wait()) ++not_together_;
    }
    if (bench_delay_.count() > 0) std::this_thread::sleep_for(bench_delay_);
    std::string source = "Fonte falsa";
    if (id == hanging_) {
      // Hangs like a child that never answers, until the store gives it up and asks it to stop
      // (the guard, far past any probe limit here, only keeps a failure from hanging).
      const auto end = std::chrono::steady_clock::now() + 120s;
      while (!(stop && stop->requested()) && hang_released_.wait_for(1ms) != std::future_status::ready &&
             std::chrono::steady_clock::now() < end) {
      }
      if (stop && stop->requested()) note(stops_seen_);
      if (slow_exit_) (void)slow_exit_released_.wait_for(120s);  // still out after the stop
      source = "Resposta tardia";
      note(hung_returned_);
    }
    ProviderUsage usage = failed_provider_usage(id);
    usage.status = "available";
    usage.source = source;
    usage.unavailable_reason.reset();
    usage.sampled_at_unix_ms = 1;
    return usage;
  }

  void note(int& counter) {
    std::lock_guard lock(mutex_);
    ++counter;
    changed_.notify_all();
  }

  // Waits under the lock until `done` holds; the guard only keeps a failure from hanging.
  template <class F>
  bool wait_until(F done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 120s, done);
  }

  // Lets go of the store and waits until every thread that held it has let go too: its worker
  // and every probe job it posted, a late one included, have done all they were going to do.
  bool wait_until_store_gone(std::shared_ptr<UsageStore>& store) {
    store.reset();
    return wait_until([&] { return stores_alive_ == 0; });
  }

  // The events up to and including the next "ready" one.
  std::vector<SubscriptionUsageReport> wait_for_ready(std::size_t readies = 1) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 120s, [&] {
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
  std::shared_future<void> hang_released_ = hang_.get_future().share();
  std::map<std::string, int> calls_of_;
  std::shared_ptr<std::latch> together_;
  std::atomic<int> not_together_{0};
  int stops_seen_ = 0, hung_returned_ = 0, stores_alive_ = 0;
  bool slow_exit_ = false;
  std::chrono::milliseconds bench_delay_{0};
  std::promise<void> slow_exit_release_;
  std::shared_future<void> slow_exit_released_ = slow_exit_release_.get_future().share();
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

TEST_F(StoreTest, EveryEnabledProbeRunsAtTheSameTime) {
  together_ = std::make_shared<std::latch>(5);
  auto store = make_store();
  (void)store->load_usage_report(true);
  const auto final_report = wait_for_ready().back();
  EXPECT_EQ(not_together_.load(), 0);
  for (const auto& p : final_report.providers) EXPECT_EQ(p.status, "available") << p.id;
}

// A probe given up is asked to stop (its children end); while it is still out no run starts
// it again, and what it answers late reaches no report, event or audit entry.
TEST_F(StoreTest, AGivenUpProbeIsStoppedNeverRunsTwiceAndAnswersNoLaterRun) {
  hanging_ = "antigravity";
  slow_exit_ = true;
  probe_limit_ = kHungProbeLimit;
  auto store = make_store();
  auto antigravity = [](const SubscriptionUsageReport& report) {
    return *std::find_if(report.providers.begin(), report.providers.end(),
                         [](const ProviderUsage& p) { return p.id == "antigravity"; });
  };
  (void)store->load_usage_report(true);
  EXPECT_EQ(antigravity(wait_for_ready().back()).unavailable_reason, kFailedReason);
  ASSERT_TRUE(wait_until([&] { return stops_seen_ == 1; }));

  store->invalidate_usage_report();  // the given-up probe is still out
  const auto second = wait_for_ready(2).back();
  EXPECT_EQ(antigravity(second).unavailable_reason, kFailedReason);
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(calls_of_["antigravity"], 1);
    EXPECT_EQ(calls_of_["claude"], 2);
  }

  slow_exit_release_.set_value();  // the first probe answers, long after its run
  ASSERT_TRUE(wait_until([&] { return hung_returned_ == 1; }));
  // Once it is back, a later run reads the provider again (and gives that one up too). Its job
  // lets the provider go just after the answer, so a run or two may still pass it by.
  const auto guard = std::chrono::steady_clock::now() + 120s;
  for (std::size_t readies = 3; std::chrono::steady_clock::now() < guard; ++readies) {
    store->invalidate_usage_report();
    wait_for_ready(readies);
    std::lock_guard lock(mutex_);
    if (calls_of_["antigravity"] == 2) break;
  }
  // Both late answers have been handled, whatever that handling is, once the store is gone.
  ASSERT_TRUE(wait_until_store_gone(store));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(calls_of_["antigravity"], 2);
  EXPECT_EQ(hung_returned_, 2);
  for (const auto& event : events_) EXPECT_NE(antigravity(event).source, "Resposta tardia");
  for (const auto& audit : audits_) EXPECT_EQ(audit.find("antigravity ok"), std::string::npos) << audit;
}

// The benchmark of five providers answering in 3 s each: the whole refresh, and a read sent
// as the command sends it (a task waiting for its store work on the blocking pool) during it.
TEST_F(StoreTest, BenchFiveProvidersOfThreeSeconds) {
  if (!std::getenv("ONDRA_RUNTIME_BENCH")) GTEST_SKIP() << "set ONDRA_RUNTIME_BENCH=1";
  bench_delay_ = 3s;
  auto store = make_store();
  const auto started = std::chrono::steady_clock::now();
  (void)store->load_usage_report(true);
  ASSERT_TRUE(wait_until([&] { return probe_calls_ == 5; }));  // the read goes while all five are out
  std::promise<double> read_ms;
  const auto read_sent = std::chrono::steady_clock::now();
  core::spawn_task([&] {
    (void)core::run_blocking([&] { return store->load_usage_report(false); });
    read_ms.set_value(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - read_sent).count());
  });
  const double read = read_ms.get_future().get();
  wait_for_ready();
  const double full = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::printf("runtime bench: five providers of 3 s each: full refresh %.0f ms, a read during it %.2f ms\n", full,
              read);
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

#ifndef _WIN32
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
#endif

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
  probe_limit_ = kHungProbeLimit;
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

TEST_F(StoreTest, AReorderDuringARunIsKeptByAnotherRunAndStartsNoneWhenIdle) {
  auto store = make_store();
  store->rerun_if_running();  // nothing runs: nothing is started
  EXPECT_FALSE(store->refresh_running());
  EXPECT_EQ(probe_calls_, 0);

  hanging_ = "claude";
  (void)store->load_usage_report(true);
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 30s, [&] { return events_.size() == 4; }));  // claude still out
    order_ = {"opencode-go", "codex"};  // reordered while the run waits for claude
  }
  store->rerun_if_running();
  hang_.set_value();
  const auto final_report = wait_for_ready(2).back();
  const auto order = ids(final_report);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "opencode-go");
  EXPECT_EQ(order[1], "codex");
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
