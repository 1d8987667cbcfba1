/*
 * Throttles what a running scan reports and keeps the latest state for readers. Threads count
 * items through one shared context; a count or live tree that is due goes into the store first and
 * then to the sink. Counts and live trees have separate locks and timestamps, so neither uses up
 * the other's interval.
 */
#include "storage/disk_scan_progress.hpp"

#include <thread>

namespace ondra::storage {

void DiskScanStateStore::store_progress(DiskScanProgress progress) {
  std::lock_guard lock(mutex_);
  // If a tree went out and the count at item 5,056 follows without one, only the counts and path
  // change. With no progress stored yet, the record is stored whole, tree or not.
  if (!progress.partial_result && state_.progress) {
    state_.progress->items_scanned = progress.items_scanned;
    state_.progress->total_bytes_scanned = progress.total_bytes_scanned;
    state_.progress->current_path = std::move(progress.current_path);
    return;
  }
  state_.progress = std::move(progress);
}

void DiskScanStateStore::set(DiskScanState state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

DiskScanState DiskScanStateStore::read() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// Both throttles start one interval in the past, so the first check of each finds it due.
DiskScanContext::DiskScanContext(unsigned depth_limit, unsigned threads, const std::atomic<bool>& cancel_flag,
                                 DiskScanStateStore& state_store, ProgressSink progress_sink, ScanClock scan_clock)
    : max_depth(depth_limit),
      walk_threads(threads),
      cancel(cancel_flag),
      state(state_store),
      sink(std::move(progress_sink)),
      clock(std::move(scan_clock)) {
  const core::Instant now = clock();
  last_progress = now - kProgressInterval;
  last_partial = now - kPartialTreeInterval;
}

namespace {
void send(DiskScanContext& context, const DiskScanProgress& progress) {
  // Calling an empty std::function throws, so a scan without a sink only updates the store.
  if (context.sink) context.sink(progress);
}
}  // namespace

void count_scan_item(DiskScanContext& context, const std::function<std::string()>& path_text) {
  // fetch_add returns the old value, so each caller gets its own n and exactly one thread lands on
  // each multiple of 64.
  const std::uint64_t n = context.items.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n % kYieldEvery == 0) std::this_thread::yield();
  if (n % kProgressCheckEvery != 0) return;
  std::lock_guard throttle(context.progress_mutex);
  const core::Instant now = context.clock();
  // Threads at items 64 and 128 may both get here; the second finds the time just set by the first
  // and leaves.
  if (now - context.last_progress < kProgressInterval) return;
  context.last_progress = now;
  DiskScanProgress progress{n, context.bytes.load(std::memory_order_relaxed), path_text(), std::nullopt};
  context.state.store_progress(progress);
  send(context, progress);
}

bool partial_tree_due(DiskScanContext& context) {
  // The answer can be outdated once the lock is released, so publish_partial_tree checks the
  // interval again.
  std::lock_guard throttle(context.partial_mutex);
  return context.clock() - context.last_partial >= kPartialTreeInterval;
}

void publish_partial_tree(DiskScanContext& context, DiskItemNode live_root) {
  std::lock_guard throttle(context.partial_mutex);
  const core::Instant now = context.clock();
  if (now - context.last_partial < kPartialTreeInterval) return;
  context.last_partial = now;
  std::string path = live_root.path;
  DiskScanProgress progress{context.items.load(std::memory_order_relaxed),
                            context.bytes.load(std::memory_order_relaxed), std::move(path), std::move(live_root)};
  context.state.store_progress(progress);
  // Sent with the throttle still held, so live trees reach the sink one at a time.
  send(context, progress);
}

}  // namespace ondra::storage
