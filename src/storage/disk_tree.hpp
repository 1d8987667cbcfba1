#pragma once
// The folder-size tree of a disk scan and the record of the last finished scan, kept in
// memory and in last-disk-scan.json so the page can show a tree right after start-up.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace ondra::storage {

struct DiskItemNode {
  std::string id;  // the path for a real entry; the parent's path and a suffix for a group node
  std::string name;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::uint64_t file_count = 0;
  std::uint64_t dir_count = 0;
  bool is_dir = false;
  std::optional<std::int64_t> modified_at_unix_ms;
  std::vector<DiskItemNode> children;
};
constexpr auto record_table(const DiskItemNode*) {
  using R = DiskItemNode;
  return core::record<R>("DiskItemNode", core::field("id", &R::id), core::field("name", &R::name),
                         core::field("path", &R::path), core::field("sizeBytes", &R::size_bytes),
                         core::field("fileCount", &R::file_count), core::field("dirCount", &R::dir_count),
                         core::field("isDir", &R::is_dir), core::field("modifiedAtUnixMs", &R::modified_at_unix_ms),
                         core::field("children", &R::children));
}
// A large tree is written straight to text, by this writer or by the scan record's own
// (cached_disk_scan_text); both write what the table writes. The document form (to_json) is
// for small trees, such as a live partial tree in an event.
void write_json(core::JsonWriter& out, const DiskItemNode& node);

// Last write time for a record: null before 1970, else whole milliseconds since 1970.
std::optional<std::int64_t> unix_ms_from_write_time(std::uint64_t file_time);

inline constexpr std::uint32_t kDiskTreeVersion = 2;

struct CachedDiskScan {
  DiskItemNode result;
  std::int64_t completed_at_unix_ms = 0;
  std::uint64_t duration_ms = 0;
  bool is_partial = false;
  std::uint64_t items_scanned = 0;
  std::optional<std::string> stop_reason;
  std::uint32_t tree_version = kDiskTreeVersion;
};
constexpr auto record_table(const CachedDiskScan*) {
  using R = CachedDiskScan;
  return core::record<R>("CachedDiskScan", core::field("result", &R::result),
                         core::field("completedAtUnixMs", &R::completed_at_unix_ms),
                         core::field("durationMs", &R::duration_ms), core::field("isPartial", &R::is_partial),
                         core::field("itemsScanned", &R::items_scanned), core::field("stopReason", &R::stop_reason),
                         core::field("treeVersion", &R::tree_version));
}
using core::to_json;

// The record's text, and the result tree's own text inside it (the same bytes).
struct CachedDiskScanText {
  core::JsonText record;
  core::JsonText result;
};
// `expected_bytes` reserves room for the text up front (the size of the file it was read from).
CachedDiskScanText cached_disk_scan_text(const CachedDiskScan& scan, std::size_t expected_bytes = 0);

// Strict reading of the file's text, record by record without a document of the whole file:
// `result`, `completedAtUnixMs` and `durationMs` are required, the rest default; in a node
// every key but `modifiedAtUnixMs` is required; unknown keys are ignored. A byte-order mark,
// a duplicate key, a NUL, nesting past the JSON limit or trailing content makes it unreadable.
std::optional<CachedDiskScan> parse_cached_disk_scan(std::string_view text);

// The same reading, answering the record's text as cached_disk_scan_text writes the record
// read, straight from the text without building the tree; none when it is unreadable.
std::optional<std::string> rewrite_cached_disk_scan_text(std::string_view text);

inline constexpr std::uintmax_t kDiskScanCacheMaxBytes = 32ull * 1024 * 1024;

// The last finished scan: read from its file at most once per run, then replaced in memory
// and on disk together at the end of every scan.
class DiskScanCache {
 public:
  explicit DiskScanCache(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }
  // Writes the file through its ".tmp" sibling; the old file stays whole until replaced.
  core::Status save(const CachedDiskScan& scan) const;
  core::Status save_text(const core::JsonText& record) const;
  void store(const CachedDiskScan& scan);
  // Keeps the record's text as it is, so answers about the stored scan reuse its bytes.
  void store(core::JsonText record);
  // The stored scan read back from its text.
  std::optional<CachedDiskScan> load();
  // The stored scan's record as text.
  std::optional<core::JsonText> load_text();

 private:
  std::optional<core::JsonText> read_file() const;
  void ensure_loaded();

  std::filesystem::path file_;
  std::mutex mutex_;
  // Only the text is kept: a program open all day holds one copy of the last tree, and
  // every answer shares it.
  std::optional<core::JsonText> text_;
  bool loaded_ = false;
};

// last-disk-scan.json in the data folder; nothing is created.
std::filesystem::path disk_scan_cache_path();

// The process-wide cache over disk_scan_cache_path().
DiskScanCache& cached_disk_scan();
std::optional<core::RecordText<CachedDiskScan>> load_cached_disk_scan_text();

}  // namespace ondra::storage
