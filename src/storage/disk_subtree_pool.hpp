#pragma once
// Folders near the scan root are walked on several threads at once. A folder's node depends
// only on its own listing and on its subfolders' nodes, so the tree comes out the same as
// from a walk on one thread; only the order in which items are counted differs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/disk_tree.hpp"

namespace ondra::storage {

struct SubtreeJob {
  std::string native_path;
  std::string path_text;
  std::string name;
  unsigned depth = 0;

  enum Stage { waiting, claimed, done };
  std::atomic<int> stage{waiting};
  std::optional<DiskItemNode> result;  // empty when the job was dropped before it started
  std::exception_ptr failure;
  std::shared_ptr<const DiskItemNode> live;  // what the job's walker has gathered so far
  std::mutex mutex;
  std::condition_variable finished;
};

class SubtreePool {
 public:
  using Runner = std::function<DiskItemNode(SubtreeJob&)>;

  // `threads` background-priority threads serve the jobs in the order they were submitted.
  SubtreePool(unsigned threads, Runner runner);
  ~SubtreePool();
  SubtreePool(const SubtreePool&) = delete;
  SubtreePool& operator=(const SubtreePool&) = delete;

  std::shared_ptr<SubtreeJob> submit(std::string native_path, std::string path_text, std::string name, unsigned depth);

  // More threads wait for work than there are jobs queued: a walker then hands its
  // subfolders to them, however deep it is, so one large folder far below the root does not
  // leave the other threads idle while a single one walks it.
  bool wants_work() const { return idle_.load(std::memory_order_relaxed) > queued_.load(std::memory_order_relaxed); }

  // The job's node. A pool thread runs a job that no thread has started yet right here, so it
  // never waits for work that nobody does; while another thread runs it, `while_waiting` runs
  // every `interval`.
  DiskItemNode take(SubtreeJob& job, std::chrono::milliseconds interval, const std::function<void()>& while_waiting);
  // For the thread that publishes live trees: it leaves every job to the pool and runs
  // `while_waiting` every `interval` until the job is done.
  DiskItemNode wait_for(SubtreeJob& job, std::chrono::milliseconds interval,
                        const std::function<void()>& while_waiting);
  // For a cancelled walk: the node of a job that a thread has started (waiting for it to
  // stop), nothing for one that no thread has started, which then never starts.
  std::optional<DiskItemNode> take_if_started(SubtreeJob& job);

  // The live node of a running job, replaced by its walker and read by the job's owner.
  static void publish_live(SubtreeJob& job, DiskItemNode live);
  static std::shared_ptr<const DiskItemNode> live_of(SubtreeJob& job);
  // The finished node of a done job, for the thread that owns the job; null otherwise.
  static const DiskItemNode* finished_of(const SubtreeJob& job);

 private:
  void serve();
  void run(SubtreeJob& job);

  Runner runner_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::shared_ptr<SubtreeJob>> queue_;
  bool stopping_ = false;
  std::atomic<unsigned> idle_{0};
  std::atomic<std::size_t> queued_{0};
  std::vector<std::thread> threads_;
};

}  // namespace ondra::storage
