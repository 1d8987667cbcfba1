/*
 * Runs subtree jobs on background threads, while the thread that submitted a job may also claim
 * it. A job's atomic stage decides who runs it: the one exchange away from waiting wins, and the
 * others wait or skip it. Results, failures and live nodes pass between threads under the job's
 * own mutex, separate from the queue's.
 */
#include "storage/disk_subtree_pool.hpp"

#include "platform/thread_priority.hpp"

namespace ondra::storage {

SubtreePool::SubtreePool(unsigned threads, Runner runner) : runner_(std::move(runner)) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.push_back(platform::start_background_thread([this] { serve(); }));
}

SubtreePool::~SubtreePool() {
  {
    // Set under the lock: otherwise a worker that has just found nothing to do could miss the
    // notification and sleep on, and join would never return.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::shared_ptr<SubtreeJob> SubtreePool::submit(std::string native_path, std::string path_text, std::string name,
                                                unsigned depth) {
  auto job = std::make_shared<SubtreeJob>();
  job->native_path = std::move(native_path);
  job->path_text = std::move(path_text);
  job->name = std::move(name);
  job->depth = depth;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(job);
    queued_.store(queue_.size(), std::memory_order_relaxed);
  }
  work_ready_.notify_one();
  return job;
}

DiskItemNode SubtreePool::take(SubtreeJob& job, std::chrono::milliseconds interval,
                               const std::function<void()>& while_waiting) {
  // Does nothing if another thread has claimed the job; the wait then covers that thread's run.
  run(job);
  return wait_for(job, interval, while_waiting);
}

std::optional<DiskItemNode> SubtreePool::take_if_started(SubtreeJob& job) {
  int expected = SubtreeJob::waiting;
  // Moving straight from waiting to done drops the job: a pool thread that later dequeues it fails
  // its own exchange in run.
  if (job.stage.compare_exchange_strong(expected, SubtreeJob::done)) return std::nullopt;
  return wait_for(job, std::chrono::hours(1), [] {});
}

void SubtreePool::publish_live(SubtreeJob& job, DiskItemNode live) {
  // Built before locking, so the lock covers only the pointer swap; a reader holding the previous
  // tree keeps it alive.
  auto shared = std::make_shared<const DiskItemNode>(std::move(live));
  std::lock_guard lock(job.mutex);
  job.live = std::move(shared);
}

std::shared_ptr<const DiskItemNode> SubtreePool::live_of(SubtreeJob& job) {
  std::lock_guard lock(job.mutex);
  return job.live;
}

const DiskItemNode* SubtreePool::finished_of(const SubtreeJob& job) {
  // A dropped or failed job is done too but has no result, hence the second test.
  if (job.stage.load() != SubtreeJob::done || !job.result) return nullptr;
  return &*job.result;
}

DiskItemNode SubtreePool::wait_for(SubtreeJob& job, std::chrono::milliseconds interval,
                                   const std::function<void()>& while_waiting) {
  std::unique_lock lock(job.mutex);
  while (job.stage.load() != SubtreeJob::done) {
    if (!job.finished.wait_for(lock, interval, [&] { return job.stage.load() == SubtreeJob::done; })) {
      // The callback runs unlocked, so the job can finish meanwhile and the callback can call
      // live_of, which takes this same mutex.
      lock.unlock();
      while_waiting();
      lock.lock();
    }
  }
  if (job.failure) std::rethrow_exception(job.failure);
  if (!job.result) return DiskItemNode{};
  // Moves the node out, so a job's result can be taken only once.
  return std::move(*job.result);
}

// Runs the job unless another thread has claimed it.
void SubtreePool::run(SubtreeJob& job) {
  int expected = SubtreeJob::waiting;
  if (!job.stage.compare_exchange_strong(expected, SubtreeJob::claimed)) return;
  std::optional<DiskItemNode> result;
  std::exception_ptr failure;
  try {
    result = runner_(job);
  } catch (...) {
    // An exception leaving a pool thread would end the program; it is kept for wait_for to rethrow
    // to the owner.
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(job.mutex);
    job.result = std::move(result);
    job.failure = failure;
    job.stage.store(SubtreeJob::done);
  }
  job.finished.notify_all();
}

void SubtreePool::serve() {
  for (;;) {
    std::shared_ptr<SubtreeJob> job;
    {
      std::unique_lock lock(mutex_);
      if (!stopping_ && queue_.empty()) {
        idle_.fetch_add(1, std::memory_order_relaxed);
        work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        idle_.fetch_sub(1, std::memory_order_relaxed);
      }
      // Checked before the queue, so jobs still queued at shutdown are not started by the pool.
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_relaxed);
    }
    // The queue may still hold a job its owner has already run or dropped; run then returns at
    // once.
    run(*job);
  }
}

}  // namespace ondra::storage
