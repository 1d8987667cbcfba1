#pragma once
// Recent files: the user's files of five kinds changed in the last 30 days, found by a walk
// of the extra scan folders and the personal folders that is bounded per root in depth,
// folders, entries and time, skips build and tool folders and never follows links. A walk's
// list is kept for 60 seconds. The extra folders live in custom-scan-folders.json; opening a
// file is allowed only inside the scanned scope.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/list_cache.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "platform/directory_listing.hpp"

namespace ondra::storage {

struct RecentFile {
  std::string path;
  std::string name;
  std::string category;
  std::uint64_t size_bytes = 0;
  std::int64_t modified_at_unix_ms = 0;
};

constexpr auto record_table(const RecentFile*) {
  using R = RecentFile;
  return core::record<R>("RecentFile", core::field("path", &R::path), core::field("name", &R::name),
                         core::field("category", &R::category), core::field("sizeBytes", &R::size_bytes),
                         core::field("modifiedAtUnixMs", &R::modified_at_unix_ms));
}

struct RecentFilesQuery {
  std::optional<std::string> query;
  std::optional<std::string> category;
  std::optional<std::uint64_t> limit;
};

// The query from its JSON object: absent and null keys are not given, unknown keys ignored.
// Fails with the type mismatch of the first wrong key.
core::Result<RecentFilesQuery> decode_recent_files_query(const core::Json& object);
// The page sends these keys or leaves them out, and may send null for any of them.
constexpr auto record_table(const RecentFilesQuery*) {
  using R = RecentFilesQuery;
  return core::record<R>("RecentFilesQuery", core::field("query", &R::query, {.presence = core::kMayBeAbsentOrNull}),
                         core::field("category", &R::category, {.presence = core::kMayBeAbsentOrNull}),
                         core::field("limit", &R::limit, {.presence = core::kMayBeAbsentOrNull}));
}
using core::to_json;

inline constexpr std::size_t kRecentFilesCollected = 200;
inline constexpr std::uint64_t kRecentFilesDefaultLimit = 50;
inline constexpr unsigned kRecentWalkDepth = 4;
inline constexpr std::uint64_t kRecentWalkFolders = 150;
inline constexpr std::uint64_t kRecentWalkEntries = 2500;
inline constexpr std::chrono::milliseconds kRecentWalkTime{1500};
inline constexpr std::chrono::seconds kRecentCacheLifetime{60};
inline constexpr std::uint64_t kRecentCutoffMs = 2'592'000'000ULL;  // 30 days

inline constexpr std::string_view kOutsideScopeText = "path is outside the recent-file scope";
inline constexpr std::string_view kInvalidRecentFilePrefix = "invalid recent file: ";

// A walk ends within its own time budget; a caller joined to it waits this long at most.
inline constexpr std::chrono::seconds kRecentJoinBound{30};

// The last walk's list (sorted, before any query), fresh for its lifetime; one walk at a time,
// and one begun before a change of the scanned folders is not kept.
struct RecentFilesCache {
  core::ListCache<std::vector<RecentFile>> list{kRecentCacheLifetime, kRecentJoinBound};
};

// Everything the recent files read, so tests hand them a seeded tree and fake clocks.
struct RecentFilesSystem {
  platform::DirectoryReader* reader = nullptr;
  std::function<std::vector<std::string>()> known_folders;
  std::filesystem::path folders_file;
  RecentFilesCache* cache = nullptr;
  std::function<core::Instant()> clock = core::monotonic_now;
  std::function<std::uint64_t()> wall_clock_ms = core::now_unix_ms;
  // Starts the desktop's handler on a file, or shows it selected in the file manager.
  std::function<core::Status(const std::string& path, bool reveal)> opener;
};

// This machine: its file system, XDG user folders, the data folder's file, the process-wide
// cache and the file-manager facility.
RecentFilesSystem this_machine_recent_files();

struct RecentWalkBudget {
  std::uint64_t directories_listed = 0;
  std::uint64_t entries_seen = 0;
  core::Instant deadline;
};

std::optional<std::string_view> classify_recent_file(std::string_view path);
bool has_skipped_component(std::string_view path);
// Equal component by component: separators and a trailing one do not matter.
bool same_path(std::string_view a, std::string_view b);

std::vector<std::string> recent_scan_roots(const RecentFilesSystem& system);
void walk_recent_folder(const RecentFilesSystem& system, const std::string& folder, unsigned depth,
                        std::vector<RecentFile>& files, std::int64_t cutoff_ms, RecentWalkBudget& budget);
std::vector<RecentFile> collect_recent_files(const RecentFilesSystem& system, const RecentFilesQuery& query,
                                             bool forced);

std::filesystem::path custom_scan_folders_path();
std::vector<std::string> load_custom_scan_folders(const std::filesystem::path& file);
core::Status save_custom_scan_folders(const std::filesystem::path& file, const std::vector<std::string>& folders);
core::Result<std::vector<std::string>> add_scan_folder(const RecentFilesSystem& system, std::string_view path);
core::Result<std::vector<std::string>> remove_scan_folder(const RecentFilesSystem& system, std::string_view path);

// The canonical path of a file inside the scope, or the refusal text.
core::Result<std::string> validate_recent_file_path(const RecentFilesSystem& system, const std::string& path);
core::Status open_recent_file(const RecentFilesSystem& system, const std::string& path, bool reveal);

}  // namespace ondra::storage
