#pragma once
// Disk cleanup: eight fixed categories of caches and temporary data, measured within small
// budgets (so a huge cache gives a quick estimate) and emptied on request. Measuring never
// changes anything on disk (it only records what it showed) and counts only what cleaning
// would remove; cleaning acts only on the folders the last analysis showed, each still the
// very folder it measured, goes through the deletion routine, keeps the category folders,
// never follows a link or enters a mount point (also in the place of a folder between the
// base and the category folder), leaves files in use, and never touches the program's own
// data folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "platform/directory_listing.hpp"
#include "platform/locations.hpp"
#include "platform/tree_removal.hpp"

namespace ondra::storage {

struct CleanupCategoryDefinition {
  std::vector<std::string> folders;  // empty for the recycle bin
  // The same folders as the deletion routine reaches them: the base each was built from, and
  // the folder names below it ("Default", "Cache", "Cache_Data"), which are never followed.
  std::vector<platform::RemovalTarget> targets;
  std::string id;
  std::string name;
  std::string description;
  bool recommended = false;
  // Shown when no folder of the category is there to measure; "not found" when absent.
  std::optional<std::string> unavailable_reason;
};

struct CleanupItem {
  std::string path;
  std::string name;
  std::uint64_t size_bytes = 0;
  bool is_dir = false;
  std::optional<std::uint64_t> modified_at_unix_ms;
};

struct CleanupCategory {
  std::string id;
  std::string name;
  std::string description;
  bool recommended = false;
  std::uint64_t available_bytes = 0;
  std::uint64_t item_count = 0;
  bool is_partial = false;
  std::optional<std::string> unavailable_reason;
  std::vector<CleanupItem> largest_items;
};

struct CleanupReport {
  std::vector<CleanupCategory> categories;
  std::uint64_t scanned_at_unix_ms = 0;
};

struct CleanupResult {
  std::uint64_t reclaimed_bytes = 0;
  std::uint64_t deleted_files = 0;
  std::uint64_t deleted_directories = 0;
  std::uint64_t skipped_items = 0;
};

core::Json to_json(const CleanupCategoryDefinition& definition);
constexpr auto record_table(const CleanupItem*) {
  using R = CleanupItem;
  return core::record<R>("CleanupItem", core::field("path", &R::path), core::field("name", &R::name),
                         core::field("sizeBytes", &R::size_bytes), core::field("isDir", &R::is_dir),
                         core::field("modifiedAtUnixMs", &R::modified_at_unix_ms));
}
constexpr auto record_table(const CleanupCategory*) {
  using R = CleanupCategory;
  return core::record<R>("CleanupCategory", core::field("id", &R::id), core::field("name", &R::name),
                         core::field("description", &R::description), core::field("recommended", &R::recommended),
                         core::field("availableBytes", &R::available_bytes), core::field("itemCount", &R::item_count),
                         core::field("isPartial", &R::is_partial),
                         core::field("unavailableReason", &R::unavailable_reason),
                         core::field("largestItems", &R::largest_items));
}
constexpr auto record_table(const CleanupReport*) {
  using R = CleanupReport;
  return core::record<R>("CleanupReport", core::field("categories", &R::categories),
                         core::field("scannedAtUnixMs", &R::scanned_at_unix_ms));
}
constexpr auto record_table(const CleanupResult*) {
  using R = CleanupResult;
  return core::record<R>("CleanupResult", core::field("reclaimedBytes", &R::reclaimed_bytes),
                         core::field("deletedFiles", &R::deleted_files),
                         core::field("deletedDirectories", &R::deleted_directories),
                         core::field("skippedItems", &R::skipped_items));
}
using core::to_json;

inline constexpr std::uint64_t kMeasureFileBudget = 2500;
inline constexpr unsigned kMeasureDepthBudget = 4;
inline constexpr std::chrono::nanoseconds kMeasureTimeBudget = std::chrono::milliseconds(1500);
inline constexpr std::size_t kLargestItemsKept = 12;

inline constexpr std::string_view kFolderNotFoundText = "Pasta não encontrada neste computador";
inline constexpr std::string_view kEmptySelectionText = "Selecione ao menos uma categoria para limpar.";
inline constexpr std::string_view kInvalidCategoryText = "A seleção contém uma categoria de limpeza inválida.";
inline constexpr std::string_view kCleaningFailedPrefix = "A limpeza não pôde ser concluída: ";
inline constexpr std::string_view kAnalysisFailedText = "A análise de limpeza não pôde ser concluída.";

inline constexpr std::string_view kNoAnalysisText =
    "Analise o disco antes de limpar: a limpeza remove apenas o que a análise mostrou.";

// What the last analysis showed: each category's folders as it reached them (the anchor as it
// was resolved then) with what each was on its volume. Cleaning acts on these alone, never on
// names resolved again.
struct CleanupAnalysis {
  std::map<std::string, std::vector<platform::RemovalTarget>> folders;  // by category id
};

// Where an analysis leaves what it showed. With a file (this machine's: cleanup-analysis.json in
// the data folder) the record also reaches a cleaning in a later run of the program, as the
// headless host runs each command; the file is written by the data folder's one save and read
// by its reader, and what it names is only ever cleaned while each folder is still the one
// recorded.
class CleanupMemory {
 public:
  CleanupMemory() = default;
  explicit CleanupMemory(std::filesystem::path file) : file_(std::move(file)) {}

  // Fails, with the save's text, only when the record could not be written to its file; it
  // is kept for this run anyway.
  core::Status remember(CleanupAnalysis analysis);
  // This run's last analysis, else the one its file holds.
  std::optional<CleanupAnalysis> last() const;
  std::optional<std::filesystem::path> file() const { return file_; }

 private:
  std::optional<std::filesystem::path> file_;
  mutable std::mutex mutex_;
  std::optional<CleanupAnalysis> last_;
};

inline constexpr std::string_view kCleanupAnalysisFileName = "cleanup-analysis.json";
core::Json to_json(const CleanupAnalysis& analysis);
std::optional<CleanupAnalysis> parse_cleanup_analysis(std::string_view text);

// Everything cleanup reads and changes, so tests hand it a seeded tree or a fake.
struct CleanupSystem {
  platform::DirectoryReader* reader = nullptr;
  platform::RecycleBin* recycle_bin = nullptr;
  std::function<platform::CleanupLocations()> locations;
  // Folders that are never cleaned nor counted, nor may be a category folder: the program's
  // own data folder. A category folder that holds one is cleaned around it.
  std::vector<std::string> protected_folders;
  // The files that processes hold open, read once at the start of every cleaning run.
  std::function<platform::FilesHeldOpen()> files_held_open = platform::read_files_held_open;
  std::function<core::Instant()> clock = core::monotonic_now;
  // Where an analysis leaves what it showed for the cleaning that follows.
  std::shared_ptr<CleanupMemory> memory = std::make_shared<CleanupMemory>();
};

// This machine: its file system, trash and locations; the data folder protected; one memory
// of the last analysis for the whole process.
CleanupSystem this_machine_cleanup();

std::vector<CleanupCategoryDefinition> cleanup_category_definitions(const CleanupSystem& system);
// Each browser cache folder is the user-data (or profiles) folder as its anchor, with the
// profile and the cache folders below it as levels.
std::vector<platform::RemovalTarget> chromium_profile_cache_dirs(platform::DirectoryReader& reader,
                                                                 const std::string& user_data);
std::vector<platform::RemovalTarget> firefox_profile_cache_dirs(platform::DirectoryReader& reader,
                                                                const std::string& profiles);

CleanupCategory measure_cleanup_category(const CleanupSystem& system, const CleanupCategoryDefinition& definition);
// Measures every category and leaves what it showed in the system's memory.
std::vector<CleanupCategory> analyze_cleanup_categories(const CleanupSystem& system);
CleanupReport analyze_disk_cleanup(const CleanupSystem& system);

// The checks run before any work: a failure text, or nothing when the selection is valid.
std::optional<std::string> check_cleanup_selection(const std::vector<std::string>& ids);
// Empties the selected categories' folders that the last analysis showed (the recycle bin needs
// none). Fails, touching nothing, without an analysis of a selected category or when one of
// its folders is no longer the one it showed.
core::Result<CleanupResult> clean_cleanup_categories(const CleanupSystem& system, const std::vector<std::string>& ids);
std::string changed_since_analysis_text(const platform::RemovalTarget& folder);

}  // namespace ondra::storage
