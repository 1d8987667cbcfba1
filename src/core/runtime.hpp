#pragma once
// The task runtime: command tasks run on its workers, and their blocking work (files, child
// processes, system queries, network) on a separate pool, so a task waiting for its job never
// keeps another task from starting. Both pools create their threads on first use and grow on
// demand; idle threads leave after a while.

#include <functional>
#include <future>
#include <optional>
#include <type_traits>

namespace ondra::core {

// Starts `task` on a runtime worker and returns at once. A task that throws is dropped.
void spawn_task(std::function<void()> task);

// Posts `job` to the pool for blocking work; the future carries its result or its exception.
void post_blocking(std::function<void()> job);

// Runs `job` on the pool for blocking work and waits for it. Empty when the job did not
// complete (it threw), so the caller answers its own "interrupted" text.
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
  try {
    return future.get();
  } catch (...) {
    return std::nullopt;
  }
}

// Ends the program with `code` once its output is flushed. Background work (a quota refresh,
// a scan) may still be running, so neither the program's nor the libraries' exit handlers run:
// one of them tearing a library down beneath a worker would crash the exit.
[[noreturn]] void end_process(int code);

}  // namespace ondra::core
