#include "core/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace ondra::core {

namespace {

class ElasticPool {
 public:
  explicit ElasticPool(std::size_t max_threads) : max_threads_(max_threads) {}

  void post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ > 0 || threads_ >= max_threads_) {
      wake_.notify_one();
      return;
    }
    ++threads_;
    lock.unlock();
    std::thread([this] { work(); }).detach();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool got = wake_.wait_for(lock, std::chrono::seconds(30), [this] { return !queue_.empty(); });
      --idle_;
      if (!got) {
        --threads_;
        return;
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        std::fputs("ondra: a background task ended with an exception\n", stderr);
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  const std::size_t max_threads_;
};

// Pools live for the whole process: tasks still running at exit are simply dropped.
ElasticPool& task_pool() {
  static auto* pool = new ElasticPool(std::max(4u, std::thread::hardware_concurrency()) * 4);
  return *pool;
}

ElasticPool& blocking_pool() {
  static auto* pool = new ElasticPool(512);
  return *pool;
}

}  // namespace

void spawn_task(std::function<void()> task) { task_pool().post(std::move(task)); }

void post_blocking(std::function<void()> job) { blocking_pool().post(std::move(job)); }

void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace ondra::core
