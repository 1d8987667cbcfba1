#include "core/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace ondra::core {

namespace {

constexpr auto kIdleExit = std::chrono::seconds(30);

// The pool whose worker the current thread is, so a wait can give its place back.
thread_local WorkerPool* current_pool = nullptr;

void run_guarded(std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    std::fputs("ondra: a background task ended with an exception\n", stderr);
  }
  job = nullptr;  // what the job captured goes now, not when the thread next waits
}

}  // namespace

// An idle thread waits on its own condition, so a job handed to it is its alone: a thread
// that has been woken for a job but has not yet taken it is never counted as free again.
struct WorkerPool::Idle {
  std::condition_variable wake;
  std::function<void()> job;
  bool handed = false;
};

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(std::max<std::size_t>(1, max_threads)) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  for (Idle* idle : idle_) idle->wake.notify_one();
  gone_.wait(lock, [this] { return live_ == 0; });
}

void WorkerPool::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (!idle_.empty()) {
    Idle* idle = idle_.back();  // the most recently idle: the longest idle ones may leave
    idle_.pop_back();
    idle->job = std::move(job);
    idle->handed = true;
    idle->wake.notify_one();
    return;
  }
  if (counted_ < max_threads_ && start_thread_locked(job)) return;
  queue_.push_back(std::move(job));
}

// Starts a counted thread whose first job is `job`; false (the job left with the caller) when
// the system refuses a thread.
bool WorkerPool::start_thread_locked(std::function<void()>& job) {
  ++counted_;
  ++live_;
  try {
    std::thread([this, first = std::move(job)]() mutable { work(std::move(first)); }).detach();
    return true;
  } catch (const std::system_error&) {
    --counted_;
    --live_;
    std::fputs("ondra: the system refused a worker thread\n", stderr);
    return false;
  }
}

void WorkerPool::work(std::function<void()> job) {
  current_pool = this;
  std::unique_lock lock(mutex_, std::defer_lock);
  for (;;) {
    run_guarded(job);
    lock.lock();
    if (!queue_.empty()) {
      job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      continue;
    }
    // A thread that waited outside the count may find the pool full on its return.
    if (counted_ > max_threads_) break;
    Idle me;
    idle_.push_back(&me);
    me.wake.wait_for(lock, kIdleExit, [&] { return me.handed || stopping_; });
    if (me.handed) {
      job = std::move(me.job);
      lock.unlock();
      continue;
    }
    std::erase(idle_, &me);
    break;
  }
  // Still under the lock: the destructor cannot return before it is released.
  --counted_;
  --live_;
  gone_.notify_all();
}

void WorkerPool::wait_released(const std::function<void()>& wait) {
  if (current_pool != this) {
    wait();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    --counted_;
    // A job queued at the cap takes the place given back.
    if (!queue_.empty() && counted_ < max_threads_) {
      auto job = std::move(queue_.front());
      queue_.pop_front();
      if (!start_thread_locked(job)) queue_.push_front(std::move(job));
    }
  }
  wait();
  std::lock_guard lock(mutex_);
  ++counted_;
}

Runtime& process_runtime() {
  // Never destroyed: workers may still run while the process ends.
  static auto* runtime = new Runtime(std::max(4u, std::thread::hardware_concurrency()) * 4, 512);
  return *runtime;
}

void spawn_task(std::function<void()> task) { process_runtime().spawn_task(std::move(task)); }

void post_blocking(std::function<void()> job) { process_runtime().post_blocking(std::move(job)); }

void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace ondra::core
