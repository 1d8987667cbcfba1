/*
 * Runs a disk scan from request to stored result, one at a time per scanner. A start claims the
 * running flag, hands the walk to a blocking task and waits for it; the task prunes the tree,
 * saves its text and publishes the final state. Cancel requests reach the walk through a shared
 * atomic flag, and readers follow progress through the state store. The running flag is released
 * after the final state is set, on success and on failure alike.
 */
#include "storage/disk_analyzer.hpp"

#include <exception>
#include <variant>

#include "core/runtime.hpp"
#include "core/time.hpp"
#include "platform/thread_priority.hpp"
#include "storage/disk_walk.hpp"

namespace ondra::storage {

namespace {

constexpr std::string_view kCancelledStopReason = "cancelled";

}  // namespace

unsigned effective_scan_depth(std::optional<std::uint64_t> max_depth) {
  // Compared at 64 bits before narrowing, so a huge value cannot wrap: 4294967297 gives the limit,
  // not 1.
  if (max_depth && *max_depth < kMaxDepthLimit) return static_cast<unsigned>(*max_depth);
  return kMaxDepthLimit;
}

// The reader and the cache are held by reference and must outlive the scanner.
DiskScanner::DiskScanner(platform::DirectoryReader& reader, DiskScanCache& cache, ScanClock clock,
                         unsigned walk_threads)
    : reader_(reader), cache_(cache), clock_(std::move(clock)), walk_threads_(walk_threads) {}

core::Result<FinishedDiskScan> DiskScanner::fail_start(std::string text) {
  // The state is set before the flag is released; the other way round, a new scan could start and
  // have its fresh state overwritten by this error.
  state_.set(DiskScanState{false, std::nullopt, std::nullopt, text});
  running_.store(false);
  return core::fail(std::move(text));
}

core::Result<FinishedDiskScan> DiskScanner::start(const std::string& path, std::optional<std::uint64_t> max_depth,
                                                  const ProgressSink& sink) {
  // The exchange tests and claims in one step, so of two simultaneous starts one is refused, and
  // it changes nothing.
  if (running_.exchange(true)) return core::fail(std::string(kScanAlreadyRunningText));
  // Cleared once the claim is won, so a refused start cannot wipe out a cancel meant for the
  // running scan.
  cancel_.store(false);
  state_.set(DiskScanState{true, DiskScanProgress{0, 0, path, std::nullopt}, std::nullopt, std::nullopt});
  if (!reader_.exists(path)) return fail_start(std::string(kScanPathMissingPrefix) + path);

  const unsigned depth = effective_scan_depth(max_depth);
  // Taken before the task is queued, so the recorded duration includes any wait for a thread.
  const core::Instant start = clock_();
  using Outcome = std::variant<FinishedDiskScan, std::string>;
  auto outcome = core::run_blocking([&]() -> Outcome {
    // An exception becomes text so that start can report it through fail_start, which also
    // releases the running flag.
    try {
      return run(path, depth, start, sink);
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  });
  if (!outcome) return fail_start(std::string(kScanTaskFailedPrefix) + "a tarefa foi interrompida");
  if (auto* failure = std::get_if<std::string>(&*outcome))
    return fail_start(std::string(kScanTaskFailedPrefix) + *failure);
  return std::get<FinishedDiskScan>(std::move(*outcome));
}

FinishedDiskScan DiskScanner::run(const std::string& path, unsigned max_depth, core::Instant start,
                                  const ProgressSink& sink) {
  DiskScanContext context(max_depth, walk_threads_, cancel_, state_, sink, clock_);
  // Only the walk runs at background priority. What follows (capping, writing the record,
  // publishing the end) is the answer the user waits for, above all after a cancel: on a
  // busy machine a lowest-priority thread would take seconds to do it.
  DiskItemNode root;
  platform::run_in_background_mode([&] { root = walk_disk_directory(path, context, reader_); });
  if (count_tree_nodes(root) > kTreeNodeBudget) prune_disk_tree(root, kTreeNodeBudget);
  // Read once, so the record's flag, its stop reason and the final progress text agree even if a
  // cancel arrives later.
  const bool cancelled = cancel_.load();

  // Taken before the root is moved into the record on the next line.
  const std::uint64_t total_bytes = root.size_bytes;
  CachedDiskScan scan{std::move(root),
                      static_cast<std::int64_t>(core::now_unix_ms()),
                      core::elapsed_ms_between(start, clock_()),
                      cancelled,
                      context.items.load(),
                      cancelled ? std::optional<std::string>(kCancelledStopReason) : std::nullopt,
                      kDiskTreeVersion};
  // Written to text once: the cache file and the reply share the bytes.
  const CachedDiskScanText text = cached_disk_scan_text(scan);
  // A cache that could not be written says why in the state the page reads back, beside the
  // tree it then keeps there.
  const core::Status saved = cache_.save_text(text.record);
  cache_.store(text.record);

  const DiskScanProgress final_progress{context.items.load(), total_bytes,
                                        std::string(cancelled ? kScanCancelledText : kScanFinishedText), std::nullopt};
  state_.store_progress(final_progress);
  // After a successful save the state carries no tree. After a failed one it gets a copy, since
  // the original is still needed for the answer below.
  state_.set(DiskScanState{false, final_progress, saved ? std::nullopt : std::optional<DiskItemNode>(scan.result),
                           saved ? std::nullopt : std::optional<std::string>(saved.error())});
  running_.store(false);
  // Sent after the release, so a listener that reacts to the final progress can start another
  // scan.
  if (sink) sink(final_progress);
  return FinishedDiskScan{std::move(scan.result), {text.result}};
}

DiskScanner& disk_scanner() {
  // Built on the first call and shared from then on; the language makes this initialization
  // thread-safe.
  static DiskScanner scanner(platform::system_directory_reader(), cached_disk_scan(), core::monotonic_now);
  return scanner;
}

core::Result<FinishedDiskScan> start_disk_scan(const std::string& path, std::optional<std::uint64_t> max_depth,
                                               const ProgressSink& sink) {
  return disk_scanner().start(path, max_depth, sink);
}

bool cancel_disk_scan() {
  // With no scan running this has no lasting effect, since the next start clears the flag; the
  // answer is true either way.
  disk_scanner().cancel();
  return true;
}

bool is_disk_scanning() { return disk_scanner().is_running(); }

DiskScanState read_disk_scan_state() { return disk_scanner().state(); }

void warm_disk_scan_cache() { (void)load_cached_disk_scan_text(); }

}  // namespace ondra::storage
