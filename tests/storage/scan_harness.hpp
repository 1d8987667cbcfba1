#pragma once
// One scan's context over a fake clock, collecting the progress it sends.

#include <atomic>
#include <mutex>
#include <vector>

#include "storage/disk_scan_progress.hpp"

namespace ondra::storage::testing {

// Walk threads read it while a test moves it. With a tick set, every reading moves it on by
// the tick first, so every throttle finds its interval passed.
class FakeClock {
 public:
  core::Instant now() {
    const auto tick = tick_.load();
    return core::Instant() + core::Instant::duration(ticks_.fetch_add(tick) + tick);
  }
  void advance(std::chrono::milliseconds step) {
    ticks_.fetch_add(std::chrono::duration_cast<core::Instant::duration>(step).count());
  }
  void tick_on_every_reading(std::chrono::milliseconds tick) {
    tick_ = std::chrono::duration_cast<core::Instant::duration>(tick).count();
  }
  ScanClock function() {
    return [this] { return now(); };
  }

 private:
  std::atomic<core::Instant::rep> ticks_{
      std::chrono::duration_cast<core::Instant::duration>(std::chrono::hours(1)).count()};
  std::atomic<core::Instant::rep> tick_{0};
};

struct ScanHarness {
  explicit ScanHarness(unsigned max_depth = kMaxDepthLimit)
      : context(
            max_depth, 1, cancel, state, [this](const DiskScanProgress& p) { record(p); }, clock.function()) {}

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
