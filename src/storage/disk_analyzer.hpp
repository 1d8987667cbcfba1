#pragma once
// The disk analyzer: one scan at a time of a drive or folder into its size tree, with live
// progress, cancel, the state the page reads back and the cached last result, and opening
// of scanned items. The drives a scan can start from are platform/system_drives.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/directory_listing.hpp"
#include "storage/disk_drives.hpp"
#include "storage/disk_scan_progress.hpp"
#include "storage/disk_tree.hpp"
#include "storage/disk_walk.hpp"

namespace ondra::storage {

inline constexpr std::string_view kScanAlreadyRunningText = "Uma varredura já está em andamento.";
inline constexpr std::string_view kScanPathMissingPrefix = "O caminho informado não existe: ";
inline constexpr std::string_view kScanTaskFailedPrefix = "Falha ao executar a varredura: ";

// maxDepth when given and below 64, else 64.
unsigned effective_scan_depth(std::optional<std::uint64_t> max_depth);

// A scan's answer: its root, and the root's text as the reply carries it (the same bytes
// the cache file was written from).
struct FinishedDiskScan {
  DiskItemNode root;
  core::RecordText<DiskItemNode> root_text;
};

class DiskScanner {
 public:
  DiskScanner(platform::DirectoryReader& reader, DiskScanCache& cache, ScanClock clock,
              unsigned walk_threads = default_walk_threads());

  // Runs the whole scan on the pool for blocking work at background priority and answers
  // its root once the final progress has been sent. A cancelled scan answers its partial
  // root.
  core::Result<FinishedDiskScan> start(const std::string& path, std::optional<std::uint64_t> max_depth,
                                       const ProgressSink& sink);
  // Asks a running scan to stop; the next start clears the request.
  void cancel() { cancel_.store(true); }
  bool is_running() const { return running_.load(); }
  DiskScanState state() const { return state_.read(); }

 private:
  FinishedDiskScan run(const std::string& path, unsigned max_depth, core::Instant start, const ProgressSink& sink);
  core::Result<FinishedDiskScan> fail_start(std::string text);

  platform::DirectoryReader& reader_;
  DiskScanCache& cache_;
  ScanClock clock_;
  unsigned walk_threads_;
  std::atomic<bool> running_{false};
  std::atomic<bool> cancel_{false};
  DiskScanStateStore state_;
};

// The process-wide scanner over this machine's file system and the cache in the data folder.
DiskScanner& disk_scanner();

core::Result<FinishedDiskScan> start_disk_scan(const std::string& path, std::optional<std::uint64_t> max_depth,
                                               const ProgressSink& sink);
bool cancel_disk_scan();
bool is_disk_scanning();
DiskScanState read_disk_scan_state();

// For start-up: reads the cache file once, so the page's first request finds it in memory.
void warm_disk_scan_cache();

}  // namespace ondra::storage
