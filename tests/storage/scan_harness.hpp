#pragma once
// One scan's context over a fake clock, collecting the progress it sends.

#include <atomic>
#include <mutex>
#include <vector>

#include "storage/disk_scan_progress.hpp"

namespace ondra::storage::testing {

class FakeClock {
 public:
  core::Instant now() const { return now_; }
  void advance(std::chrono::milliseconds step) { now_ += step; }
  ScanClock function() {
    return [this] { return now_; };
  }

 private:
  core::Instant now_ = core::Instant() + std::chrono::hours(1);
};

struct ScanHarness {
  explicit ScanHarness(unsigned max_depth = kMaxDepthLimit)
      : context(
            max_depth, cancel, state, [this](const DiskScanProgress& p) { record(p); }, clock.function()) {
    context.walk_threads = 1;
  }

  void record(const DiskScanProgress& progress) {
    std::lock_guard lock(mutex);
    events.push_back(progress);
  }

  FakeClock clock;
  std::atomic<bool> cancel{false};
  DiskScanStateStore state;
  std::mutex mutex;
  std::vector<DiskScanProgress> events;
  DiskScanContext context;
};

}  // namespace ondra::storage::testing
