#pragma once
// What a running disk scan publishes: the progress record (stored in the scan state and
// sent to the page as "ondra://disk-scan-progress"), the scan state the page reads back, and
// the throttles that keep events and live trees from flooding the page.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/time.hpp"
#include "storage/disk_tree.hpp"

namespace ondra::storage {

struct DiskScanProgress;
inline constexpr core::PageEvent<DiskScanProgress> kDiskScanProgressEvent{"ondra://disk-scan-progress"};
inline constexpr std::string_view kScanFinishedText = "Varredura concluída";
inline constexpr std::string_view kScanCancelledText = "Varredura cancelada";

struct DiskScanProgress {
  std::uint64_t items_scanned = 0;
  std::uint64_t total_bytes_scanned = 0;
  std::string current_path;
  std::optional<DiskItemNode> partial_result;  // the key is left out when empty
};
constexpr auto record_table(const DiskScanProgress*) {
  using R = DiskScanProgress;
  return core::record<R>("DiskScanProgress", core::field("itemsScanned", &R::items_scanned),
                         core::field("totalBytesScanned", &R::total_bytes_scanned),
                         core::field("currentPath", &R::current_path),
                         core::field("partialResult", &R::partial_result, {.presence = core::kMayBeAbsent}));
}

struct DiskScanState {
  bool is_scanning = false;
  std::optional<DiskScanProgress> progress;
  std::optional<DiskItemNode> result;  // only when the finished scan could not be cached
  std::optional<std::string> error;
};
constexpr auto record_table(const DiskScanState*) {
  using R = DiskScanState;
  return core::record<R>("DiskScanState", core::field("isScanning", &R::is_scanning),
                         core::field("progress", &R::progress), core::field("result", &R::result),
                         core::field("error", &R::error));
}
using core::to_json;

// The scan state behind its lock.
class DiskScanStateStore {
 public:
  // A progress without a tree updates the counts and keeps the tree published before it.
  void store_progress(DiskScanProgress progress);
  void set(DiskScanState state);
  DiskScanState read() const;

 private:
  mutable std::mutex mutex_;
  DiskScanState state_;
};

using ProgressSink = std::function<void(const DiskScanProgress&)>;
using ScanClock = std::function<core::Instant()>;

inline constexpr auto kProgressInterval = std::chrono::milliseconds(120);
inline constexpr auto kPartialTreeInterval = std::chrono::milliseconds(350);
inline constexpr std::uint64_t kProgressCheckEvery = 64;
inline constexpr std::uint64_t kYieldEvery = 2048;
inline constexpr unsigned kMaxDepthLimit = 64;
inline constexpr unsigned kMaxChildrenPerDirectory = 40;

// One scan's shared counters and throttles; it lives as long as the scan worker.
struct DiskScanContext {
  DiskScanContext(unsigned max_depth, unsigned walk_threads, const std::atomic<bool>& cancel, DiskScanStateStore& state,
                  ProgressSink sink, ScanClock clock);

  bool cancelled() const { return cancel.load(std::memory_order_relaxed); }

  std::atomic<std::uint64_t> items{0};
  std::atomic<std::uint64_t> bytes{0};
  std::mutex progress_mutex;
  core::Instant last_progress;
  std::mutex partial_mutex;
  core::Instant last_partial;
  // Raised each time a live tree goes out: walkers on other threads then refresh what they
  // have gathered, so the next live tree holds it.
  std::atomic<std::uint64_t> live_generation{0};
  unsigned max_depth;
  unsigned max_children = kMaxChildrenPerDirectory;
  // Threads that walk subtrees besides the scan's own; 1 walks everything on one thread.
  unsigned walk_threads;
  const std::atomic<bool>& cancel;
  DiskScanStateStore& state;
  ProgressSink sink;
  ScanClock clock;
};

// Counts one item; every 64th item may send a progress event, at most one per 120 ms. The
// path text is only built when an event goes out.
void count_scan_item(DiskScanContext& context, const std::function<std::string()>& path_text);
inline void count_scan_item(DiskScanContext& context, std::string_view path_text) {
  count_scan_item(context, [&] { return std::string(path_text); });
}

// At least 350 ms since the last published live tree; the throttle is not moved.
bool partial_tree_due(DiskScanContext& context);

// Publishes the live tree of the scan root, already trimmed by the walk, unless one went out
// less than 350 ms ago.
void publish_partial_tree(DiskScanContext& context, DiskItemNode live_root);

}  // namespace ondra::storage
