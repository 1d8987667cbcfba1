#include "storage/disk_cleanup.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>

#include "core/files.hpp"
#include "core/numbers.hpp"
#include "platform/text_case.hpp"

namespace ondra::storage {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecycleBinId = "recycle-bin";
constexpr std::uint64_t kYieldEvery = 15;
constexpr std::uint64_t kFileTimeOf1970 = 116'444'736'000'000'000ULL;

struct CategoryRow {
  const char* id;
  const char* name;
  const char* description;
  bool recommended;
};

// The table's order is the order of the report and of cleaning.
constexpr CategoryRow kCategoryRows[] = {
    {"user-temp", "Arquivos temporários do usuário",
     "Sobras temporárias de aplicativos na pasta TEMP. Arquivos em uso são preservados.", true},
    {"windows-temp", "Temporários do Windows", "Arquivos temporários do sistema que não estão bloqueados pelo Windows.",
     true},
    {"browser-cache", "Cache de navegadores",
     "Cache local do Edge, Chrome e Firefox. Sites podem carregar mais devagar na primeira visita.", true},
    {"shader-cache", "Cache de shaders DirectX",
     "Shaders compilados que jogos e aplicativos recriam quando necessário.", true},
    {"crash-dumps", "Relatórios e dumps de falha",
     "Diagnósticos antigos de aplicativos. Desmarque se pretende investigar uma falha recente.", false},
    {"delivery-optimization", "Cache de Otimização de Entrega",
     "Cópias locais usadas para acelerar downloads de atualizações. O Windows baixa novamente se precisar.", true},
    {"internet-cache", "Cache de internet do Windows",
     "Arquivos temporários mantidos por componentes web do Windows e aplicativos antigos.", true},
    {"recycle-bin", "Lixeira do Windows",
     "Arquivos excluídos que ainda podem ser restaurados. Ao limpar, a exclusão se torna permanente.", false},
};

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || (path.back() != '/' && path.back() != platform::kPathSeparator)) path += platform::kPathSeparator;
  path += name;
  return path;
}

void add_saturating(std::uint64_t& total, std::uint64_t amount) { total = core::saturating_add(total, amount); }

void yield_every_few(std::uint64_t count) {
  if (count % kYieldEvery == 0) std::this_thread::yield();
}

// A path as named, without "." names or a trailing separator.
fs::path named(const std::string& path) {
  fs::path given = core::path_from_utf8(path).lexically_normal();
  if (!given.has_filename() && given.has_relative_path()) given = given.parent_path();
  return given;
}

// A path with the links on its way followed as far as it exists. Only a base of the
// platform's is resolved so (the anchor of a target, the data folder): the levels below an
// anchor are never followed by the deletion routine, so they are never followed here either.
fs::path resolved(const std::string& path) {
  const fs::path given = named(path);
  std::error_code error;
  fs::path place = fs::weakly_canonical(given, error);
  return error ? given : place;
}

// Where the routine finds a target's folder: the anchor resolved, the levels as named.
fs::path target_place(const platform::RemovalTarget& target) {
  fs::path place = resolved(target.anchor);
  for (const std::string& level : target.levels) place /= core::path_from_utf8(level);
  return place.lexically_normal();
}

std::string target_text(const platform::RemovalTarget& target) {
  std::string text = target.anchor;
  for (const std::string& level : target.levels) text = join(text, level);
  return text;
}

bool is_inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// Entry names compared as the file system compares them.
bool same_name(std::string_view listed, std::string_view wanted) {
#ifdef _WIN32
  return platform::lower_case_full(listed) == platform::lower_case_full(wanted);
#else
  return listed == wanted;
#endif
}

// A path in the form paths are compared in: letter case ignored where the file system
// ignores it.
fs::path folded(const fs::path& path) {
#ifdef _WIN32
  return core::path_from_utf8(platform::lower_case_full(core::path_to_utf8(path)));
#else
  return path;
#endif
}

// The protected folders (the data folder), as named and resolved, read once per analysis or
// cleaning rather than once per entry.
struct Protection {
  std::vector<fs::path> places;

  explicit Protection(const CleanupSystem& system) {
    for (const std::string& folder : system.protected_folders) {
      if (folder.empty()) continue;
      for (fs::path place : {named(folder), resolved(folder)}) {
        place = folded(place);
        if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(std::move(place));
      }
    }
  }
  bool covers(const std::string& path) const {
    const fs::path place = folded(core::path_from_utf8(path).lexically_normal());
    return std::find(places.begin(), places.end(), place) != places.end();
  }
  // The names leading from `folder` down to a protected folder inside it; empty when none lies
  // inside.
  std::vector<std::string> path_inside(const fs::path& given) const {
    const fs::path folder = folded(given);
    for (const fs::path& place : places) {
      if (!is_inside(place, folder)) continue;
      std::vector<std::string> names;
      for (const fs::path& name : place.lexically_relative(folder)) names.push_back(core::path_to_utf8(name));
      return names;
    }
    return {};
  }
};

// A category folder must never be a drive root, the home or system folder or a folder that
// holds one, nor the data folder or a folder inside it: emptying one of those would take the
// user's own files with it. A folder holding the data folder is cleaned around it.
bool may_be_category_folder(const Protection& protection, const std::vector<std::string>& never_cleaned,
                            const platform::RemovalTarget& target) {
  if (target.anchor.empty()) return false;
  const fs::path place = folded(target_place(target));
  if (!place.has_relative_path()) return false;
  for (const fs::path& kept : protection.places)
    if (place == kept || is_inside(place, kept)) return false;
  for (const std::string& refused : never_cleaned) {
    if (refused.empty()) continue;
    for (const fs::path& form : {named(refused), resolved(refused)})
      if (place == folded(form) || is_inside(folded(form), place)) return false;
  }
  return true;
}

std::vector<platform::RemovalTarget> browser_cache_targets(const CleanupSystem& system,
                                                           const platform::CleanupLocations& where) {
  std::vector<platform::RemovalTarget> targets;
  for (const std::string& user_data : where.chromium_user_data)
    for (platform::RemovalTarget& target : chromium_profile_cache_dirs(*system.reader, user_data))
      targets.push_back(std::move(target));
  if (where.firefox_profiles)
    for (platform::RemovalTarget& target : firefox_profile_cache_dirs(*system.reader, *where.firefox_profiles))
      targets.push_back(std::move(target));
  return targets;
}

std::vector<platform::RemovalTarget> whole_folders(const std::vector<std::string>& folders) {
  std::vector<platform::RemovalTarget> targets;
  for (const std::string& folder : folders) targets.push_back({folder, {}});
  return targets;
}

std::vector<platform::RemovalTarget> candidate_targets(const CleanupSystem& system,
                                                       const platform::CleanupLocations& where, std::string_view id) {
  if (id == "user-temp")
    return where.user_temp ? whole_folders({*where.user_temp}) : std::vector<platform::RemovalTarget>{};
  if (id == "windows-temp") return whole_folders(where.windows_temp);
  if (id == "browser-cache") return browser_cache_targets(system, where);
  if (id == "shader-cache") return whole_folders(where.shader_cache);
  if (id == "crash-dumps") return whole_folders(where.crash_dumps);
  if (id == "delivery-optimization") return whole_folders(where.delivery_optimization);
  if (id == "internet-cache") return whole_folders(where.internet_cache);
  return {};
}

std::vector<CleanupCategoryDefinition> definitions_for(const CleanupSystem& system, const Protection& protection) {
  const platform::CleanupLocations where = system.locations();
  std::vector<CleanupCategoryDefinition> definitions;
  for (const CategoryRow& row : kCategoryRows) {
    CleanupCategoryDefinition definition{{}, {}, row.id, row.name, row.description, row.recommended, std::nullopt};
    for (platform::RemovalTarget& target : candidate_targets(system, where, row.id)) {
      if (!may_be_category_folder(protection, where.never_cleaned, target)) continue;
      definition.folders.push_back(target_text(target));
      definition.targets.push_back(std::move(target));
    }
    if (row.id == std::string_view("user-temp")) definition.unavailable_reason = where.user_temp_refusal;
    definitions.push_back(std::move(definition));
  }
  return definitions;
}

CleanupItem item_of(platform::DirectoryReader& reader, const std::string& path, std::string_view name,
                    const platform::EntryMetadata& metadata, std::uint64_t size) {
  CleanupItem item;
  item.path = reader.display_text(path);
  item.name = reader.display_text(name);
  item.size_bytes = size;
  item.is_dir = metadata.is_directory();
  if (metadata.last_write_file_time >= kFileTimeOf1970)
    item.modified_at_unix_ms = core::unix_ms_from_file_time(metadata.last_write_file_time);
  return item;
}

// A user-data, profiles or cache folder holds a few dozen entries; one of more than this many
// is damaged and is read no further. The user-data and profiles folders are the browsers' own
// roots and are listed through a link in their place (a profile folder moved to another disk).
constexpr std::uint64_t kLookupEntries = 65'536;
platform::ListingBudget lookup_budget(bool named_root = false) {
  return named_root ? platform::ListingBudget::of_root(kLookupEntries, nullptr)
                    : platform::ListingBudget::of_walk(kLookupEntries, nullptr);
}

bool is_real_directory(const std::optional<platform::EntryMetadata>& metadata) {
  return metadata && metadata->is_directory() && !metadata->is_name_surrogate();
}

// The targets' folders as the deletion routine would reach them: the anchor with its links
// followed, then each level a real folder as its parent lists it. A link or a mount point in
// a level's place (the listing reports both) means the folder is not there. Many targets share
// their first levels (every browser profile lies in one user-data folder), so each folder on
// the way is listed once per lookup, not once per target, and its entries are found by name.
class FolderLookup {
 public:
  explicit FolderLookup(platform::DirectoryReader& reader) : reader_(reader) {}

  std::optional<std::string> reachable(const platform::RemovalTarget& target) {
    std::string folder = core::path_to_utf8(resolved(target.anchor));
    if (!is_real_directory(reader_.read_metadata(folder))) return std::nullopt;
    for (const std::string& level : target.levels) {
      const auto found = entry_in(folder, level);
      if (!found || !is_real_directory(found->metadata)) return std::nullopt;
      folder = join(folder, found->name);
    }
    return folder;
  }

 private:
  // A listing's entries by the name the file system compares; the first of two that compare
  // equal is the one found.
  using ByName = std::unordered_map<std::string, platform::DirectoryEntry>;

  static std::string compared(std::string_view name) {
#ifdef _WIN32
    return platform::lower_case_full(name);
#else
    return std::string(name);
#endif
  }

  std::optional<platform::DirectoryEntry> entry_in(const std::string& folder, const std::string& name) {
    auto listed = listings_.find(folder);
    if (listed == listings_.end()) {
      std::optional<ByName> by_name;
      std::vector<platform::DirectoryEntry> entries;
      if (reader_.list_directory(folder, entries, lookup_budget())) {
        by_name.emplace();
        for (platform::DirectoryEntry& entry : entries) by_name->try_emplace(compared(entry.name), std::move(entry));
      }
      listed = listings_.emplace(folder, std::move(by_name)).first;
    }
    if (!listed->second) return std::nullopt;
    const auto found = listed->second->find(compared(name));
    if (found == listed->second->end()) return std::nullopt;
    return found->second;
  }

  platform::DirectoryReader& reader_;
  std::unordered_map<std::string, std::optional<ByName>> listings_;
};

// What measuring one category folder has spent: its time starts with the folder, and its
// files are counted across the whole folder.
struct MeasureBudget {
  core::Instant start;
  std::uint64_t files_counted = 0;
  bool exhausted = false;
};

// A listing of a measured folder reads no further than the folder's budget reaches: one entry
// past the files it may still count (so that entry marks the estimate partial), and not past
// its time. A listing the budget cut short leaves the estimate partial.
platform::ListingBudget listing_budget(const CleanupSystem& system, const MeasureBudget& budget) {
  const std::uint64_t left = kMeasureFileBudget - std::min(budget.files_counted, kMeasureFileBudget);
  return platform::ListingBudget::of_walk(
      left + 1, [&system, start = budget.start] { return system.clock() - start >= kMeasureTimeBudget; });
}

platform::Listing list_measured(const CleanupSystem& system, const std::string& folder,
                                std::vector<platform::DirectoryEntry>& entries, const MeasureBudget& budget) {
  return system.reader->list_directory(folder, entries, listing_budget(system, budget));
}

// Once the entries that were read are measured: those left unread make the figure a lower
// bound.
void count_unread(const platform::Listing& listing, MeasureBudget& budget) {
  if (listing.cut) budget.exhausted = true;
}

// The budget's limits, checked before each path: depth and files first, then the time.
bool budget_allows(const CleanupSystem& system, unsigned depth, MeasureBudget& budget) {
  if (depth >= kMeasureDepthBudget || budget.files_counted >= kMeasureFileBudget ||
      system.clock() - budget.start >= kMeasureTimeBudget) {
    budget.exhausted = true;
    return false;
  }
  return true;
}

// One path whose own metadata is known (from its parent's listing, which reports mount
// points), within the budget already checked. Links, mount points and the data folder count
// nothing and are never entered.
std::uint64_t measure_known(const CleanupSystem& system, const Protection& protection, const std::string& path,
                            const platform::EntryMetadata& metadata, unsigned depth, MeasureBudget& budget) {
  if (metadata.is_name_surrogate() || protection.covers(path)) return 0;
  if (metadata.is_directory()) {
    std::vector<platform::DirectoryEntry> entries;
    const platform::Listing listing = list_measured(system, path, entries, budget);
    if (!listing) return 0;
    std::uint64_t total = 0;
    for (const platform::DirectoryEntry& entry : entries) {
      if (!budget_allows(system, depth + 1, budget)) continue;
      add_saturating(total,
                     measure_known(system, protection, join(path, entry.name), entry.metadata, depth + 1, budget));
    }
    count_unread(listing, budget);
    return total;
  }
  ++budget.files_counted;
  yield_every_few(budget.files_counted);
  return metadata.size;
}

// The category folder as the analysis reached it, for the cleaning to act on: the anchor as
// it was resolved then, the same levels, and what the folder was on its volume. Nothing when
// the folder cannot be identified so; the cleaning then does not touch it.
std::optional<platform::RemovalTarget> as_analysed(const platform::RemovalTarget& target) {
  platform::RemovalTarget analysed{core::path_to_utf8(resolved(target.anchor)), target.levels, std::nullopt};
  const auto identity = platform::identify_folder(analysed).identity;
  if (!identity) return std::nullopt;
  analysed.expected = platform::RemovalTarget::Expected{analysed.levels.size(), *identity};
  return analysed;
}

// Measures one category folder into `category` and `items`, and records it in `shown`; false
// when it is not there.
bool measure_folder(const CleanupSystem& system, const Protection& protection, FolderLookup& lookup,
                    const platform::RemovalTarget& target, CleanupCategory& category, std::vector<CleanupItem>& items,
                    std::vector<platform::RemovalTarget>& shown) {
  const auto folder = lookup.reachable(target);
  if (!folder) return false;
  if (auto analysed = as_analysed(target)) shown.push_back(std::move(*analysed));
  MeasureBudget budget{system.clock()};
  std::vector<platform::DirectoryEntry> entries;
  const platform::Listing listing = list_measured(system, *folder, entries, budget);
  if (!listing) return true;
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string path = join(*folder, entry.name);
    if (entry.metadata.is_name_surrogate() || protection.covers(path)) continue;
    const std::uint64_t size =
        budget_allows(system, 0, budget) ? measure_known(system, protection, path, entry.metadata, 0, budget) : 0;
    add_saturating(category.available_bytes, size);
    items.push_back(item_of(*system.reader, path, entry.name, entry.metadata, size));
    ++category.item_count;
    if (budget.exhausted) break;
  }
  count_unread(listing, budget);
  if (budget.exhausted) category.is_partial = true;
  return true;
}

// A bin that is a folder tree (the freedesktop trash) is measured within the same allowance as
// every other category's folder, and its figures are then lower bounds like theirs.
platform::BinMeasureBudget recycle_bin_budget(const CleanupSystem& system) {
  return {kMeasureFileBudget, kMeasureDepthBudget,
          [&system, start = system.clock()] { return system.clock() - start >= kMeasureTimeBudget; }};
}

CleanupCategory measure_recycle_bin(const CleanupSystem& system, CleanupCategory category) {
  const auto contents = system.recycle_bin->query(recycle_bin_budget(system));
  if (contents) {
    category.available_bytes = contents->bytes;
    category.item_count = contents->items;
    category.is_partial = contents->partial;
  } else {
    category.unavailable_reason = contents.error();
  }
  return category;
}

CleanupCategory measure_definition(const CleanupSystem& system, const Protection& protection,
                                   const CleanupCategoryDefinition& definition,
                                   std::vector<platform::RemovalTarget>& shown) {
  CleanupCategory category;
  category.id = definition.id;
  category.name = definition.name;
  category.description = definition.description;
  category.recommended = definition.recommended;
  if (definition.id == kRecycleBinId) return measure_recycle_bin(system, std::move(category));
  std::vector<CleanupItem> items;
  bool found_any = false;
  FolderLookup lookup(*system.reader);
  for (const platform::RemovalTarget& target : definition.targets)
    found_any = measure_folder(system, protection, lookup, target, category, items, shown) || found_any;
  if (!found_any)
    category.unavailable_reason = definition.unavailable_reason.value_or(std::string(kFolderNotFoundText));
  std::stable_sort(items.begin(), items.end(),
                   [](const CleanupItem& a, const CleanupItem& b) { return a.size_bytes > b.size_bytes; });
  if (items.size() > kLargestItemsKept) items.resize(kLargestItemsKept);
  category.largest_items = std::move(items);
  return category;
}

void empty_recycle_bin(const CleanupSystem& system, CleanupResult& result) {
  const auto before = system.recycle_bin->query(platform::BinMeasureBudget::whole());
  const platform::RecycleBinContents was = before ? *before : platform::RecycleBinContents{};
  const bool emptied = static_cast<bool>(system.recycle_bin->empty());
  const auto after = system.recycle_bin->query(platform::BinMeasureBudget::whole());
  if (!emptied && !after) {
    add_saturating(result.skipped_items, was.items > 0 ? was.items : 1);
    return;
  }
  const platform::RecycleBinContents is = after ? *after : platform::RecycleBinContents{};
  add_saturating(result.reclaimed_bytes, was.bytes > is.bytes ? was.bytes - is.bytes : 0);
  add_saturating(result.deleted_files, was.items > is.items ? was.items - is.items : 0);
  // A bin emptied in part still counts what went; what it still holds stayed.
  if (!emptied) add_saturating(result.skipped_items, is.items > 0 ? is.items : 1);
}

// One cleaning run: the files held open read once, and one removal counter for every
// category, which only paces the thread.
struct CleaningRun {
  const CleanupSystem& system;
  Protection protection;
  platform::FilesHeldOpen held_open;
  std::uint64_t removals = 0;
  platform::RemovalOptions options;
  CleanupResult result;

  explicit CleaningRun(const CleanupSystem& cleanup)
      : system(cleanup),
        protection(cleanup),
        held_open(cleanup.files_held_open ? cleanup.files_held_open() : platform::FilesHeldOpen{}) {
    options.links = platform::LinkRule::keep;
    options.held_open = &held_open;
    options.after_attempt = [this] { yield_every_few(++removals); };
  }
  CleaningRun(const CleaningRun&) = delete;
  CleaningRun& operator=(const CleaningRun&) = delete;

  void add(const platform::RemovalTally& tally) {
    add_saturating(result.deleted_files, tally.files_removed);
    add_saturating(result.reclaimed_bytes, tally.bytes_freed);
    add_saturating(result.deleted_directories, tally.folders_removed);
    add_saturating(result.skipped_items, tally.skipped);
  }

  void clean(const platform::RemovalTarget& target) {
    const std::vector<std::string> kept = protection.path_inside(target_place(target));
    if (kept.empty()) {
      add(platform::empty_folder(target, options));
    } else {
      clean_around(target, kept);
    }
  }

  // Empties the folder except for the protected folder at `kept` below it: every other entry
  // is removed whole, the protected one and each folder on the way to it stay and count as
  // skipped.
  void clean_around(const platform::RemovalTarget& target, std::span<const std::string> kept) {
    const auto folder = FolderLookup(*system.reader).reachable(target);
    std::vector<platform::DirectoryEntry> entries;
    if (!folder || !system.reader->list_directory(*folder, entries, platform::ListingBudget::whole())) return;
    for (const platform::DirectoryEntry& entry : entries) {
      platform::RemovalTarget inside = target;
      inside.levels.push_back(entry.name);
      if (!same_name(entry.name, kept.front())) {
        add(platform::remove_folder(inside, options));
        continue;
      }
      if (kept.size() > 1 && entry.metadata.is_directory() && !entry.metadata.is_name_surrogate())
        clean_around(inside, kept.subspan(1));
      add_saturating(result.skipped_items, 1);
    }
  }
};

}  // namespace

core::Json to_json(const CleanupCategoryDefinition& definition) {
  return {{"folders", definition.folders},
          {"id", definition.id},
          {"name", definition.name},
          {"description", definition.description},
          {"recommended", definition.recommended}};
}

CleanupSystem this_machine_cleanup() {
  CleanupSystem system;
  system.reader = &platform::system_directory_reader();
  system.recycle_bin = &platform::system_recycle_bin();
  system.locations = platform::cleanup_locations;
  system.protected_folders = {core::path_to_utf8(core::app_data_dir())};
  // One memory for the process (the program runs once per user), found again by its file
  // while the data folder stays where it is.
  static std::mutex guard;
  static std::shared_ptr<CleanupMemory> memory;
  const std::filesystem::path file = core::app_data_dir() / kCleanupAnalysisFileName;
  std::lock_guard lock(guard);
  if (!memory || memory->file() != file) memory = std::make_shared<CleanupMemory>(file);
  system.memory = memory;
  return system;
}

std::vector<platform::RemovalTarget> chromium_profile_cache_dirs(platform::DirectoryReader& reader,
                                                                 const std::string& user_data) {
  std::vector<std::string> profiles = {"Default"};
  std::vector<platform::DirectoryEntry> entries;
  if (reader.list_directory(user_data, entries, lookup_budget(true)))
    for (const platform::DirectoryEntry& entry : entries) {
      const std::string name = reader.display_text(entry.name);
      if (name.size() >= 8 && name.starts_with("Profile ")) profiles.push_back(entry.name);
    }
  std::vector<platform::RemovalTarget> targets;
  for (const std::string& profile : profiles) {
    targets.push_back({user_data, {profile, "Cache", "Cache_Data"}});
    targets.push_back({user_data, {profile, "Code Cache"}});
    targets.push_back({user_data, {profile, "GPUCache"}});
  }
  return targets;
}

std::vector<platform::RemovalTarget> firefox_profile_cache_dirs(platform::DirectoryReader& reader,
                                                                const std::string& profiles) {
  std::vector<platform::RemovalTarget> targets;
  std::vector<platform::DirectoryEntry> entries;
  if (!reader.list_directory(profiles, entries, lookup_budget(true))) return targets;
  for (const platform::DirectoryEntry& entry : entries) targets.push_back({profiles, {entry.name, "cache2"}});
  return targets;
}

std::vector<CleanupCategoryDefinition> cleanup_category_definitions(const CleanupSystem& system) {
  return definitions_for(system, Protection(system));
}

CleanupCategory measure_cleanup_category(const CleanupSystem& system, const CleanupCategoryDefinition& definition) {
  std::vector<platform::RemovalTarget> shown;
  return measure_definition(system, Protection(system), definition, shown);
}

std::vector<CleanupCategory> analyze_cleanup_categories(const CleanupSystem& system) {
  const Protection protection(system);
  std::vector<CleanupCategory> categories;
  CleanupAnalysis analysis;
  for (const CleanupCategoryDefinition& definition : definitions_for(system, protection))
    categories.push_back(measure_definition(system, protection, definition, analysis.folders[definition.id]));
  // A record that could not be saved is kept for this run; a later run finds no analysis and
  // cleans nothing until the next one.
  if (system.memory) (void)system.memory->remember(std::move(analysis));
  return categories;
}

CleanupReport analyze_disk_cleanup(const CleanupSystem& system) {
  CleanupReport report;
  report.categories = analyze_cleanup_categories(system);
  report.scanned_at_unix_ms = core::now_unix_ms();
  return report;
}

std::optional<std::string> check_cleanup_selection(const std::vector<std::string>& ids) {
  if (ids.empty()) return std::string(kEmptySelectionText);
  for (const std::string& id : ids) {
    const bool known = std::any_of(std::begin(kCategoryRows), std::end(kCategoryRows),
                                   [&](const CategoryRow& row) { return id == row.id; });
    if (!known) return std::string(kInvalidCategoryText);
  }
  return std::nullopt;
}

core::Json to_json(const CleanupAnalysis& analysis) {
  core::Json folders = core::Json::object();
  for (const auto& [id, targets] : analysis.folders) {
    core::Json list = core::Json::array();
    for (const platform::RemovalTarget& target : targets) {
      if (!target.expected) continue;
      list.push_back({{"anchor", target.anchor},
                      {"levels", target.levels},
                      {"depth", target.expected->depth},
                      {"device", target.expected->identity.device},
                      {"index", target.expected->identity.index}});
    }
    folders[id] = std::move(list);
  }
  return {{"folders", std::move(folders)}};
}

namespace {

std::optional<platform::RemovalTarget> analysed_folder_of(const core::Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto anchor = entry.find("anchor");
  const auto levels = entry.find("levels");
  const auto depth = entry.find("depth");
  const auto device = entry.find("device");
  const auto index = entry.find("index");
  if (anchor == entry.end() || !anchor->is_string() || levels == entry.end() || !levels->is_array() ||
      depth == entry.end() || !depth->is_number_unsigned() || device == entry.end() || !device->is_number_unsigned() ||
      index == entry.end() || !index->is_number_unsigned())
    return std::nullopt;
  platform::RemovalTarget target{anchor->get<std::string>(), {}, std::nullopt};
  for (const core::Json& level : *levels) {
    if (!level.is_string()) return std::nullopt;
    target.levels.push_back(level.get<std::string>());
  }
  // The identity belongs to the folder itself, never to one above it.
  if (depth->get<std::uint64_t>() != target.levels.size()) return std::nullopt;
  target.expected = platform::RemovalTarget::Expected{target.levels.size(),
                                                      {device->get<std::uint64_t>(), index->get<std::uint64_t>()}};
  return target;
}

}  // namespace

std::optional<CleanupAnalysis> parse_cleanup_analysis(std::string_view text) {
  const auto parsed = core::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto folders = parsed->find("folders");
  if (folders == parsed->end() || !folders->is_object()) return std::nullopt;
  CleanupAnalysis analysis;
  for (const auto& [id, list] : folders->items()) {
    if (!list.is_array()) return std::nullopt;
    std::vector<platform::RemovalTarget>& targets = analysis.folders[id];
    for (const core::Json& entry : list) {
      auto target = analysed_folder_of(entry);
      if (!target) return std::nullopt;
      targets.push_back(std::move(*target));
    }
  }
  return analysis;
}

core::Status CleanupMemory::remember(CleanupAnalysis analysis) {
  std::lock_guard lock(mutex_);
  last_ = std::move(analysis);
  if (!file_) return core::ok_status();
  if (auto made = core::create_folders(file_->parent_path()); !made) return made;
  return core::write_file_atomic(*file_, to_json(*last_).dump());
}

std::optional<CleanupAnalysis> CleanupMemory::last() const {
  std::lock_guard lock(mutex_);
  if (last_ || !file_) return last_;
  const auto text = core::read_data_file(*file_);
  if (!text) return std::nullopt;
  return parse_cleanup_analysis(*text);
}

std::string changed_since_analysis_text(const platform::RemovalTarget& folder) {
  return target_text(folder) + " mudou depois da varredura; revise a lista antes de remover";
}

namespace {

// The folders an analysis showed for a category that are to be cleaned now, or why none may
// be. Each must still be the very folder it measured (a link or another folder put in its
// place since is not), and, as a second witness, one of the category's folders as they are
// found now. A folder gone since refuses nothing and is left out: what stands at its name
// later was never shown.
core::Result<std::vector<platform::RemovalTarget>> shown_folders_to_clean(
    const CleanupCategoryDefinition& definition, const std::vector<platform::RemovalTarget>& shown) {
  std::set<platform::FileIdentity> found_now;
  for (const platform::RemovalTarget& target : definition.targets)
    if (const auto analysed = as_analysed(target)) found_now.insert(analysed->expected->identity);
  std::vector<platform::RemovalTarget> present;
  for (const platform::RemovalTarget& folder : shown) {
    platform::RemovalTarget unchecked = folder;
    unchecked.expected.reset();
    const platform::FolderIdentity now = platform::identify_folder(unchecked);
    if (!now.there) continue;
    if (!now.identity || !folder.expected || *now.identity != folder.expected->identity ||
        !found_now.contains(*now.identity))
      return core::fail(changed_since_analysis_text(folder));
    present.push_back(folder);
  }
  return present;
}

}  // namespace

core::Result<CleanupResult> clean_cleanup_categories(const CleanupSystem& system, const std::vector<std::string>& ids) {
  const std::set<std::string> selected(ids.begin(), ids.end());
  const std::optional<CleanupAnalysis> analysis = system.memory ? system.memory->last() : std::nullopt;
  // Every selected category is checked before anything is touched, so a refusal removes
  // nothing, as the residue cleanup refuses; the removal checks each folder's identity again
  // when it opens it.
  const std::vector<CleanupCategoryDefinition> definitions = definitions_for(system, Protection(system));
  std::vector<std::vector<platform::RemovalTarget>> folders;
  for (const CleanupCategoryDefinition& definition : definitions) {
    if (!selected.contains(definition.id) || definition.id == kRecycleBinId) continue;
    if (!analysis) return core::fail(std::string(kNoAnalysisText));
    const auto shown = analysis->folders.find(definition.id);
    if (shown == analysis->folders.end()) return core::fail(std::string(kNoAnalysisText));
    auto to_clean = shown_folders_to_clean(definition, shown->second);
    if (!to_clean) return core::fail(to_clean.error());
    folders.push_back(std::move(*to_clean));
  }
  CleaningRun run(system);
  std::size_t next = 0;
  for (const CleanupCategoryDefinition& definition : definitions) {
    if (!selected.contains(definition.id)) continue;
    if (definition.id == kRecycleBinId) {
      empty_recycle_bin(system, run.result);
      continue;
    }
    for (const platform::RemovalTarget& folder : folders[next]) run.clean(folder);
    ++next;
  }
  return run.result;
}

}  // namespace ondra::storage
