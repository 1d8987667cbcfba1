#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace ondra::core {
namespace {

using namespace std::chrono_literals;

// Only a guard against a hang turning into a test that never ends; no speed is asserted.
constexpr auto kHangGuard = 20s;

// A gate the jobs wait at until the test opens it; opened on the way out whatever happens,
// so a failed check never leaves a pool's threads waiting for ever.
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> opened = promise.get_future().share();
  bool open_ = false;
  void open() {
    if (!open_) promise.set_value();
    open_ = true;
  }
  ~Gate() { open(); }
};

// Declared after the pool it serves: opens the gate before the pool waits for its threads,
// so a failed check unwinds without a thread touching what the test already let go.
struct OpenOnExit {
  Gate& gate;
  ~OpenOnExit() { gate.open(); }
};

// A latch reached within the hang guard. Polled rather than waited on: the C++ library of the
// Windows build can miss the wake-up of a latch wait that starts before the count reaches
// zero, and such a test then hangs under Wine.
bool reached(std::latch& latch) {
  const auto end = std::chrono::steady_clock::now() + kHangGuard;
  while (!latch.try_wait()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool bench_mode() { return std::getenv("ONDRA_RUNTIME_BENCH") != nullptr; }

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Jobs posted together, up to the cap, all run at the same time: each one waits until every
// one of them has started, which only happens when none waits behind another. An idle
// thread already woken for one job is not handed a second.
TEST(WorkerPoolTest, JobsPostedTogetherAllStartBeforeAnyFinishes) {
  for (const std::size_t warm : {0, 1, 3}) {
    SCOPED_TRACE(warm);
    constexpr std::size_t kJobs = 5;
    WorkerPool pool(kJobs);
    {
      // Leaves `warm` idle threads behind, the case where a burst used to share one thread.
      std::latch warmed(static_cast<std::ptrdiff_t>(warm));
      Gate gate;
      // The job keeps its own copy of the gate's future: on a loaded machine it may still be
      // returning from the wait when this block has ended.
      for (std::size_t i = 0; i < warm; ++i)
        pool.post([&warmed, opened = gate.opened] {
          warmed.count_down();
          opened.wait();
        });
      ASSERT_TRUE(reached(warmed));
      gate.open();
    }
    std::this_thread::sleep_for(20ms);  // let the warm threads go idle (not needed for the check)
    // Shared with the jobs, which a failed check leaves running.
    struct Burst {
      std::latch all_started{static_cast<std::ptrdiff_t>(kJobs)};
      std::latch done{static_cast<std::ptrdiff_t>(kJobs)};
      std::atomic<int> never_saw_the_others{0};
    };
    auto burst = std::make_shared<Burst>();
    for (std::size_t i = 0; i < kJobs; ++i)
      pool.post([burst] {
        burst->all_started.count_down();
        // A job queued behind another would wait here for ever; the guard turns that into a
        // failure.
        const auto end = std::chrono::steady_clock::now() + kHangGuard;
        while (!burst->all_started.try_wait() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        if (!burst->all_started.try_wait()) ++burst->never_saw_the_others;
        burst->done.count_down();
      });
    ASSERT_TRUE(reached(burst->done));
    EXPECT_EQ(burst->never_saw_the_others.load(), 0);
  }
}

// At the cap, the next job waits for a free thread and then runs; nothing is lost.
TEST(WorkerPoolTest, AtTheCapJobsQueueAndAllRun) {
  Gate gate;
  std::atomic<int> ran{0};
  std::latch started(2), done(6);
  WorkerPool pool(2);
  OpenOnExit opener{gate};
  for (int i = 0; i < 2; ++i)
    pool.post([&] {
      started.count_down();
      gate.opened.wait();
      ++ran;
      done.count_down();
    });
  ASSERT_TRUE(reached(started));
  for (int i = 0; i < 4; ++i)
    pool.post([&] {
      ++ran;
      done.count_down();
    });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ran.load(), 0);  // both threads are held at the gate
  gate.open();
  ASSERT_TRUE(reached(done));
  EXPECT_EQ(ran.load(), 6);
}

// With every task worker waiting for a slow blocking job, a quick task is still answered,
// and before any slow job ends: waiting tasks hold no task worker.
TEST(RuntimeTest, AQuickTaskIsAnsweredWhileEverySlowJobRuns) {
  constexpr std::size_t kTaskThreads = 4;
  const std::size_t slow_jobs = bench_mode() ? 40 : kTaskThreads * 10;
  Gate gate;
  std::latch slow_started(static_cast<std::ptrdiff_t>(slow_jobs));
  std::latch slow_answered(static_cast<std::ptrdiff_t>(slow_jobs));
  std::atomic<int> slow_done{0};
  std::promise<int> quick;
  Runtime runtime(kTaskThreads, 512);
  OpenOnExit opener{gate};
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < slow_jobs; ++i)
    runtime.spawn_task([&] {
      auto answer = runtime.run_blocking([&] {
        slow_started.count_down();
        if (bench_mode())
          std::this_thread::sleep_for(2s);
        else
          gate.opened.wait();
        ++slow_done;
        return 1;
      });
      EXPECT_EQ(answer, 1);
      slow_answered.count_down();
    });
  // Every slow job is running, so every task that posted one is waiting for it.
  if (!bench_mode()) {
    ASSERT_TRUE(reached(slow_started));
  }
  const auto quick_sent = std::chrono::steady_clock::now();
  auto quick_answer = quick.get_future();
  runtime.spawn_task([&] { quick.set_value(runtime.run_blocking([] { return 7; }).value_or(0)); });
  ASSERT_EQ(quick_answer.wait_for(kHangGuard), std::future_status::ready);
  const double quick_ms = ms_since(quick_sent);
  EXPECT_EQ(quick_answer.get(), 7);
  if (!bench_mode()) {
    EXPECT_EQ(slow_done.load(), 0);
  }
  gate.open();
  ASSERT_TRUE(reached(slow_answered));
  if (bench_mode()) {
    std::printf(
        "runtime bench: quick task answered in %.1f ms with %zu blocking jobs of 2 s running; all %zu "
        "answered after %.0f ms\n",
        quick_ms, slow_jobs, slow_jobs, ms_since(began));
  }
}

// A thrown job is reported as not completed and the pool goes on serving.
TEST(RuntimeTest, AJobThatThrowsAnswersNothingAndThePoolGoesOn) {
  Runtime runtime(2, 2);
  EXPECT_EQ(runtime.run_blocking([]() -> int { throw 1; }), std::nullopt);
  EXPECT_EQ(runtime.run_blocking([] { return 3; }), 3);
}

// The burst of the benchmark: how long until five jobs posted together have all started.
TEST(RuntimeBench, BurstOfFiveJobs) {
  if (!bench_mode()) GTEST_SKIP() << "set ONDRA_RUNTIME_BENCH=1";
  Runtime& runtime = process_runtime();
  for (int round = 0; round < 3; ++round) {
    std::latch all(5);
    std::vector<double> started(5);
    Gate gate;
    const auto posted = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
      runtime.post_blocking([&, i] {
        started[static_cast<std::size_t>(i)] = ms_since(posted);
        all.count_down();
        gate.opened.wait();
      });
    ASSERT_TRUE(reached(all));
    gate.open();
    std::printf("runtime bench: 5 jobs posted together, last started after %.2f ms (round %d)\n",
                *std::max_element(started.begin(), started.end()), round + 1);
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace
}  // namespace ondra::core
