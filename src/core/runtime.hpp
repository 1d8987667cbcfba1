#pragma once
// The task runtime: command tasks run on its workers, and their blocking work (files, child
// processes, system queries, network) on a separate pool. A task waiting for its blocking job
// gives its worker's place back while it waits, so no number of slow jobs keeps another task
// from starting. Both pools create their threads on first use and grow on demand; idle
// threads leave after a while.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace ondra::core {

// A pool of threads that grow on demand up to a cap. A job posted while the pool is below
// its cap starts at once: it is handed to an idle thread that has not been promised another
// job, or to a new thread. At the cap, jobs wait in order for the next thread that is free.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads);
  // Waits for every thread to leave (the queued jobs run first). The process's pools are
  // never destroyed; this serves pools made for a while, such as a test's.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> job);

  // Runs `wait` on the calling thread. When that thread is one of this pool's workers, it
  // stops counting against the cap until `wait` returns, and a queued job gets a thread, so
  // a job that waits for something else never holds a place another job needs.
  void wait_released(const std::function<void()>& wait);

  std::size_t max_threads() const { return max_threads_; }

 private:
  struct Idle;
  void work(std::function<void()> job);
  bool start_thread_locked(std::function<void()>& job);

  std::mutex mutex_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> queue_;
  std::vector<Idle*> idle_;  // threads waiting for a job, none promised one yet
  std::size_t counted_ = 0;  // threads counted against the cap
  std::size_t live_ = 0;     // every thread, counted or waiting outside the count
  bool stopping_ = false;
  const std::size_t max_threads_;
};

// Command tasks on one pool, their blocking work on another.
class Runtime {
 public:
  Runtime(std::size_t task_threads, std::size_t blocking_threads) : blocking_(blocking_threads), tasks_(task_threads) {}

  void spawn_task(std::function<void()> task) { tasks_.post(std::move(task)); }
  void post_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }

  // Runs `job` on the pool for blocking work and waits for it; a task worker that waits
  // gives its place back meanwhile. Empty when the job did not complete (it threw), so the
  // caller answers its own "interrupted" text.
  template <class F, class T = std::invoke_result_t<F>>
  std::optional<T> run_blocking(F job) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    post_blocking([promise, job = std::move(job)]() mutable {
      try {
        promise->set_value(job());
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    tasks_.wait_released([&future] { future.wait(); });
    try {
      return future.get();
    } catch (...) {
      return std::nullopt;
    }
  }

  WorkerPool& tasks() { return tasks_; }
  WorkerPool& blocking() { return blocking_; }

 private:
  // Tasks go first when a runtime ends, since a task may still post blocking work.
  WorkerPool blocking_;
  WorkerPool tasks_;
};

// The process's runtime, made on first use; it lives until the process ends, and tasks still
// running at exit are simply dropped.
Runtime& process_runtime();

// Starts `task` on a runtime worker and returns at once. A task that throws is dropped.
void spawn_task(std::function<void()> task);

// Posts `job` to the pool for blocking work.
void post_blocking(std::function<void()> job);

// Runs `job` on the process's pool for blocking work and waits for it (see Runtime).
template <class F, class T = std::invoke_result_t<F>>
std::optional<T> run_blocking(F job) {
  return process_runtime().run_blocking(std::move(job));
}

// Ends the program with `code` once its output is flushed. Background work (a quota refresh,
// a scan) may still be running, so neither the program's nor the libraries' exit handlers run:
// one of them tearing a library down beneath a worker would crash the exit.
[[noreturn]] void end_process(int code);

}  // namespace ondra::core
