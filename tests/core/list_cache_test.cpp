// The list cache: freshness, generations, one fill at a time shared by every caller that
// arrives while it runs, and waiting callers that keep no runtime worker. The fills here are
// fakes that count their starts and wait at a gate the test opens; no speed is asserted.
#include "core/list_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"

namespace ondra::core {
namespace {

using namespace std::chrono_literals;

// Only a guard against a hang turning into a test that never ends; no speed is asserted.
constexpr auto kHangGuard = 20s;

template <class Condition>
bool eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + kHangGuard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A slow fake tool: each run logs its start, then waits until the test opens the gate (or
// the hang guard passes) and answers its text.
struct SlowTool {
  std::atomic<int> starts{0};
  std::promise<void> gate_promise;
  std::shared_future<void> gate = gate_promise.get_future().share();
  bool opened = false;
  std::string answer = "lista";

  // The answer is made at the start: what the tool saw when it began.
  std::string operator()() {
    std::string text = answer;
    text += " " + std::to_string(++starts);
    gate.wait_for(kHangGuard);
    return text;
  }
  void open() {
    if (!opened) gate_promise.set_value();
    opened = true;
  }
  ~SlowTool() { open(); }
};

TEST(ListCache, FreshForItsLifetime) {
  const Instant t0 = monotonic_now();
  struct Case {
    Instant now;
    bool fresh;
  } cases[] = {
      {t0, true},       {t0 + 9999ms, true}, {t0 + 10s, false},
      {t0 + 1h, false}, {t0 - 1s, true},  // a clock before the store cannot age it
  };
  ListCache<int> cache(10s, 1s);
  EXPECT_FALSE(cache.fresh(t0));
  ASSERT_TRUE(cache.store(7, t0, cache.generation()));
  for (const auto& c : cases) EXPECT_EQ(cache.fresh(c.now).has_value(), c.fresh);
  EXPECT_EQ(*cache.fresh(t0), 7);
}

TEST(ListCache, AClearingRaisesTheGenerationAndKeepsOlderFillsOut) {
  struct Case {
    const char* what;
    int clearings_between;  // between reading the generation and storing
    bool stored;
  } cases[] = {{"no change meanwhile", 0, true}, {"one change", 1, false}, {"two changes", 2, false}};
  for (const auto& c : cases) {
    ListCache<int> cache(10s, 1s);
    const Instant now = monotonic_now();
    ASSERT_TRUE(cache.store(1, now, cache.generation()));
    const auto began = cache.generation();
    for (int i = 0; i < c.clearings_between; ++i) cache.clear();
    EXPECT_EQ(cache.generation(), began + static_cast<std::uint64_t>(c.clearings_between)) << c.what;
    EXPECT_EQ(cache.store(2, now, began), c.stored) << c.what;
    EXPECT_EQ(cache.fresh(now), c.stored ? std::optional<int>(2) : std::nullopt) << c.what;
  }
}

TEST(ListCache, GetAnswersTheFreshValueUnlessForcedAndStoresAFill) {
  struct Case {
    const char* what;
    bool stored_first;
    bool forced;
    int fills;
    int answer;
  } cases[] = {
      {"empty, not forced", false, false, 1, 2},
      {"fresh, not forced", true, false, 0, 1},
      {"fresh, forced", true, true, 1, 2},
  };
  for (const auto& c : cases) {
    ListCache<int> cache(10s, 1s);
    if (c.stored_first) {
      ASSERT_TRUE(cache.store(1, monotonic_now(), cache.generation()));
    }
    int fills = 0;
    const auto got = cache.get(c.forced, [&] { return ++fills, 2; });
    EXPECT_EQ(fills, c.fills) << c.what;
    EXPECT_EQ(got, c.answer) << c.what;
    EXPECT_EQ(cache.fresh(monotonic_now()), c.answer) << c.what;
  }
}

TEST(ListCache, AFillThatThrowsAnswersNothingAndStoresNothing) {
  ListCache<int> cache(10s, 1s);
  EXPECT_EQ(cache.get(true, []() -> int { throw std::runtime_error("x"); }), std::nullopt);
  EXPECT_FALSE(cache.fresh(monotonic_now()));
  EXPECT_EQ(cache.get(false, [] { return 3; }), 3);  // the next caller fills anew
}

// Many callers at once, forced or not, cost one run of the tool and share its answer.
TEST(ListCache, ConcurrentRefreshesJoinTheFillInFlight) {
  for (const bool forced : {true, false}) {
    SCOPED_TRACE(forced);
    constexpr int kCallers = 64;
    ListCache<std::string> cache(10s, kHangGuard);
    SlowTool tool;
    std::vector<std::future<std::optional<std::string>>> answers;
    for (int i = 0; i < kCallers; ++i)
      answers.push_back(std::async(std::launch::async, [&] { return cache.get(forced, [&] { return tool(); }); }));
    // Every caller but the one running the tool waits for it before the tool may end.
    ASSERT_TRUE(eventually([&] { return tool.starts == 1 && cache.joined() == kCallers - 1; }));
    tool.open();
    for (auto& answer : answers) EXPECT_EQ(answer.get(), "lista 1");
    EXPECT_EQ(tool.starts, 1);
    EXPECT_EQ(cache.fresh(monotonic_now()), "lista 1");
  }
}

// A change made while a fill runs: the fill's list is not kept, and neither its own caller nor
// those that joined it are answered with it; they are answered the list read after the change.
TEST(ListCache, AFillBegunBeforeAClearingIsReadAgain) {
  ListCache<std::string> cache(10s, kHangGuard);
  SlowTool tool;
  tool.answer = "antes";
  auto leader = std::async(std::launch::async, [&] { return cache.get(true, [&] { return tool(); }); });
  auto joiner = std::async(std::launch::async, [&] { return cache.get(false, [&] { return tool(); }); });
  ASSERT_TRUE(eventually([&] { return tool.starts == 1 && cache.joined() == 1; }));
  cache.clear();
  tool.answer = "depois";
  // A caller after the change does not join the fill that began before it.
  auto after = std::async(std::launch::async, [&] { return cache.get(false, [&] { return tool(); }); });
  ASSERT_TRUE(eventually([&] { return tool.starts == 2; }));
  tool.open();
  EXPECT_EQ(after.get(), "depois 2");
  for (auto* answer : {&leader, &joiner}) {
    const auto got = answer->get();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->starts_with("depois")) << *got;
  }
  EXPECT_TRUE(cache.fresh(monotonic_now())->starts_with("depois"));
}

TEST(ListCache, AJoinerGivesUpAtItsBoundAndTheFillStillStores) {
  ListCache<std::string> cache(10s, 30ms);
  SlowTool tool;
  auto leader = std::async(std::launch::async, [&] { return cache.get(true, [&] { return tool(); }); });
  ASSERT_TRUE(eventually([&] { return tool.starts == 1; }));
  EXPECT_EQ(cache.get(true, [&] { return tool(); }), std::nullopt);
  tool.open();
  EXPECT_EQ(leader.get(), "lista 1");
  EXPECT_EQ(cache.fresh(monotonic_now()), "lista 1");
  EXPECT_EQ(tool.starts, 1);
}

// Callers that wait on the runtime's task workers give their places back: more of them than
// the pool has places, and a quick task sent after them still runs while they wait.
TEST(ListCache, WaitingTasksKeepNoWorkerFromOtherTasks) {
  const std::size_t callers = process_runtime().tasks().max_threads() + 8;
  ListCache<std::string> cache(10s, kHangGuard);
  SlowTool tool;
  std::atomic<std::size_t> answered{0};
  std::atomic<std::size_t> right{0};
  for (std::size_t i = 0; i < callers; ++i) {
    spawn_task([&] {
      const auto got = cache.get(true, [&] { return *run_blocking([&] { return tool(); }); });
      right += got == "lista 1";
      ++answered;
    });
  }
  ASSERT_TRUE(eventually([&] { return tool.starts == 1 && cache.joined() == callers - 1; }));
  std::promise<void> quick;
  spawn_task([&] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(answered, 0u);  // the quick task did not wait for the list
  tool.open();
  ASSERT_TRUE(eventually([&] { return answered == callers; }));
  EXPECT_EQ(right, callers);
  EXPECT_EQ(tool.starts, 1);
}

}  // namespace
}  // namespace ondra::core
