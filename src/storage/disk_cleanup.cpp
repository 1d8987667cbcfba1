#include "storage/disk_cleanup.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <thread>

#include "core/files.hpp"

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

void add_saturating(std::uint64_t& total, std::uint64_t amount) {
  total = amount > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total + amount;
}

void yield_every_few(std::uint64_t count) {
  if (count % kYieldEvery == 0) std::this_thread::yield();
}

// The form paths are compared in: the folders above resolved (links and "..") as far as they
// exist, the last component kept as it is, so a link in a category folder's place is seen as
// a link and never followed.
std::string comparable(const std::string& path) {
  fs::path given = core::path_from_utf8(path).lexically_normal();
  if (!given.has_filename() && given.has_relative_path()) given = given.parent_path();
  std::error_code error;
  fs::path resolved;
  if (given.filename() == "." || given.filename() == ".." || !given.has_relative_path()) {
    resolved = fs::weakly_canonical(given, error);
  } else {
    resolved = fs::weakly_canonical(given.parent_path(), error) / given.filename();
  }
  if (error) resolved = given;
  return core::path_to_utf8(resolved);
}

bool is_inside(const std::string& path, const std::string& folder) {
  const fs::path relative = core::path_from_utf8(path).lexically_relative(core::path_from_utf8(folder));
  return !relative.empty() && *relative.begin() != "..";
}

bool is_protected(const CleanupSystem& system, const std::string& comparable_path) {
  return std::find(system.protected_folders.begin(), system.protected_folders.end(), comparable_path) !=
         system.protected_folders.end();
}

bool lies_in_protected(const CleanupSystem& system, const std::string& comparable_path) {
  return std::any_of(system.protected_folders.begin(), system.protected_folders.end(),
                     [&](const std::string& folder) { return is_inside(comparable_path, folder); });
}

// Where a path ends up once every link on the way, the last one included, is followed.
std::string fully_resolved(const std::string& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(core::path_from_utf8(path), error);
  return error ? comparable(path) : comparable(core::path_to_utf8(resolved));
}

// A category folder must never be a drive root, the home or system folder, or the data
// folder or a folder inside it: emptying one of those would take the user's own files with
// it. Both the folder as named and where its links lead are checked.
bool may_be_category_folder(const CleanupSystem& system, const std::vector<std::string>& never_cleaned,
                            const std::string& folder) {
  if (folder.empty()) return false;
  for (const std::string& form : {comparable(folder), fully_resolved(folder)}) {
    if (!core::path_from_utf8(form).has_relative_path()) return false;
    if (lies_in_protected(system, form)) return false;
    for (const std::string& refused : never_cleaned)
      if (comparable(refused) == form || fully_resolved(refused) == form) return false;
  }
  return true;
}

std::vector<std::string> browser_cache_folders(const CleanupSystem& system, const platform::CleanupLocations& where) {
  std::vector<std::string> folders;
  for (const std::string& user_data : where.chromium_user_data)
    for (std::string& folder : chromium_profile_cache_dirs(*system.reader, user_data))
      folders.push_back(std::move(folder));
  if (where.firefox_profiles)
    for (std::string& folder : firefox_profile_cache_dirs(*system.reader, *where.firefox_profiles))
      folders.push_back(std::move(folder));
  return folders;
}

std::vector<std::string> candidate_folders(const CleanupSystem& system, const platform::CleanupLocations& where,
                                           std::string_view id) {
  if (id == "user-temp")
    return where.user_temp ? std::vector<std::string>{*where.user_temp} : std::vector<std::string>{};
  if (id == "windows-temp") return where.windows_temp;
  if (id == "browser-cache") return browser_cache_folders(system, where);
  if (id == "shader-cache") return where.shader_cache;
  if (id == "crash-dumps") return where.crash_dumps;
  if (id == "delivery-optimization") return where.delivery_optimization;
  if (id == "internet-cache") return where.internet_cache;
  return {};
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

bool is_real_directory(const std::optional<platform::EntryMetadata>& metadata) {
  return metadata && metadata->is_directory() && !metadata->is_name_surrogate();
}

// Measures one category folder into `category` and `items`; false when it is not there.
bool measure_folder(const CleanupSystem& system, const std::string& given_folder, CleanupCategory& category,
                    std::vector<CleanupItem>& items) {
  const std::string folder = comparable(given_folder);
  if (!is_real_directory(system.reader->read_metadata(folder))) return false;
  MeasureBudget budget{system.clock()};
  std::vector<platform::DirectoryEntry> entries;
  if (!system.reader->list_directory(folder, entries)) return true;
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string path = join(folder, entry.name);
    const auto metadata = system.reader->read_metadata(path);
    if (!metadata || metadata->is_name_surrogate() || is_protected(system, path)) continue;
    const std::uint64_t size = measure_cleanup_path(system, path, 0, budget);
    add_saturating(category.available_bytes, size);
    items.push_back(item_of(*system.reader, path, entry.name, *metadata, size));
    ++category.item_count;
    if (budget.exhausted) break;
  }
  if (budget.exhausted) category.is_partial = true;
  return true;
}

CleanupCategory measure_recycle_bin(const CleanupSystem& system, CleanupCategory category) {
  const auto contents = system.recycle_bin->query();
  if (contents) {
    category.available_bytes = contents->bytes;
    category.item_count = contents->items;
  } else {
    category.unavailable_reason = contents.error();
  }
  return category;
}

void empty_recycle_bin(const CleanupSystem& system, CleanupResult& result) {
  const auto before = system.recycle_bin->query();
  const platform::RecycleBinContents was = before ? *before : platform::RecycleBinContents{};
  if (!system.recycle_bin->empty()) {
    add_saturating(result.skipped_items, was.items > 0 ? was.items : 1);
    return;
  }
  const auto after = system.recycle_bin->query();
  const platform::RecycleBinContents is = after ? *after : platform::RecycleBinContents{};
  add_saturating(result.reclaimed_bytes, was.bytes > is.bytes ? was.bytes - is.bytes : 0);
  add_saturating(result.deleted_files, was.items > is.items ? was.items - is.items : 0);
}

void clean_folder(const CleanupSystem& system, const std::string& given_folder, CleanupResult& result,
                  std::uint64_t& removals) {
  const std::string folder = comparable(given_folder);
  if (!is_real_directory(system.reader->read_metadata(folder))) return;
  std::vector<platform::DirectoryEntry> entries;
  if (!system.reader->list_directory(folder, entries)) return;
  for (const platform::DirectoryEntry& entry : entries)
    delete_cleanup_entry(system, join(folder, entry.name), result, removals);
}

}  // namespace

core::Json to_json(const CleanupCategoryDefinition& definition) {
  return {{"folders", definition.folders},
          {"id", definition.id},
          {"name", definition.name},
          {"description", definition.description},
          {"recommended", definition.recommended}};
}

core::Json to_json(const CleanupItem& item) {
  return {{"path", item.path},
          {"name", item.name},
          {"sizeBytes", item.size_bytes},
          {"isDir", item.is_dir},
          {"modifiedAtUnixMs", core::json_optional(item.modified_at_unix_ms)}};
}

core::Json to_json(const CleanupCategory& category) {
  core::Json items = core::Json::array();
  for (const CleanupItem& item : category.largest_items) items.push_back(to_json(item));
  return {{"id", category.id},
          {"name", category.name},
          {"description", category.description},
          {"recommended", category.recommended},
          {"availableBytes", category.available_bytes},
          {"itemCount", category.item_count},
          {"isPartial", category.is_partial},
          {"unavailableReason", core::json_optional(category.unavailable_reason)},
          {"largestItems", std::move(items)}};
}

core::Json to_json(const CleanupReport& report) {
  core::Json categories = core::Json::array();
  for (const CleanupCategory& category : report.categories) categories.push_back(to_json(category));
  return {{"categories", std::move(categories)}, {"scannedAtUnixMs", report.scanned_at_unix_ms}};
}

core::Json to_json(const CleanupResult& result) {
  return {{"reclaimedBytes", result.reclaimed_bytes},
          {"deletedFiles", result.deleted_files},
          {"deletedDirectories", result.deleted_directories},
          {"skippedItems", result.skipped_items}};
}

CleanupSystem this_machine_cleanup() {
  CleanupSystem system;
  system.reader = &platform::system_directory_reader();
  system.remover = &platform::system_file_remover();
  system.recycle_bin = &platform::system_recycle_bin();
  system.locations = platform::cleanup_locations;
  const std::string data_folder = core::path_to_utf8(core::app_data_dir());
  system.protected_folders = {comparable(data_folder), fully_resolved(data_folder)};
  return system;
}

std::vector<std::string> chromium_profile_cache_dirs(platform::DirectoryReader& reader, const std::string& user_data) {
  std::vector<std::string> profiles = {join(user_data, "Default")};
  std::vector<platform::DirectoryEntry> entries;
  if (reader.list_directory(user_data, entries))
    for (const platform::DirectoryEntry& entry : entries) {
      const std::string name = reader.display_text(entry.name);
      if (name.size() >= 8 && name.starts_with("Profile ")) profiles.push_back(join(user_data, entry.name));
    }
  std::vector<std::string> folders;
  for (const std::string& profile : profiles) {
    folders.push_back(join(join(profile, "Cache"), "Cache_Data"));
    folders.push_back(join(profile, "Code Cache"));
    folders.push_back(join(profile, "GPUCache"));
  }
  return folders;
}

std::vector<std::string> firefox_profile_cache_dirs(platform::DirectoryReader& reader, const std::string& profiles) {
  std::vector<std::string> folders;
  std::vector<platform::DirectoryEntry> entries;
  if (!reader.list_directory(profiles, entries)) return folders;
  for (const platform::DirectoryEntry& entry : entries) folders.push_back(join(join(profiles, entry.name), "cache2"));
  return folders;
}

std::vector<CleanupCategoryDefinition> cleanup_category_definitions(const CleanupSystem& system) {
  const platform::CleanupLocations where = system.locations();
  std::vector<CleanupCategoryDefinition> definitions;
  for (const CategoryRow& row : kCategoryRows) {
    CleanupCategoryDefinition definition{{}, row.id, row.name, row.description, row.recommended};
    for (std::string& folder : candidate_folders(system, where, row.id))
      if (may_be_category_folder(system, where.never_cleaned, folder)) definition.folders.push_back(std::move(folder));
    definitions.push_back(std::move(definition));
  }
  return definitions;
}

std::uint64_t measure_cleanup_path(const CleanupSystem& system, const std::string& path, unsigned depth,
                                   MeasureBudget& budget) {
  if (depth >= kMeasureDepthBudget || budget.files_counted >= kMeasureFileBudget) {
    budget.exhausted = true;
    return 0;
  }
  if (system.clock() - budget.start >= kMeasureTimeBudget) {
    budget.exhausted = true;
    return 0;
  }
  const auto metadata = system.reader->read_metadata(path);
  if (!metadata || metadata->is_name_surrogate() || is_protected(system, path)) return 0;
  if (metadata->is_directory()) {
    std::vector<platform::DirectoryEntry> entries;
    if (!system.reader->list_directory(path, entries)) return 0;
    std::uint64_t total = 0;
    for (const platform::DirectoryEntry& entry : entries)
      add_saturating(total, measure_cleanup_path(system, join(path, entry.name), depth + 1, budget));
    return total;
  }
  ++budget.files_counted;
  yield_every_few(budget.files_counted);
  return metadata->size;
}

CleanupCategory measure_cleanup_category(const CleanupSystem& system, const CleanupCategoryDefinition& definition) {
  CleanupCategory category;
  category.id = definition.id;
  category.name = definition.name;
  category.description = definition.description;
  category.recommended = definition.recommended;
  if (definition.id == kRecycleBinId) return measure_recycle_bin(system, std::move(category));
  std::vector<CleanupItem> items;
  bool found_any = false;
  for (const std::string& folder : definition.folders)
    found_any = measure_folder(system, folder, category, items) || found_any;
  if (!found_any) category.unavailable_reason = std::string(kFolderNotFoundText);
  std::stable_sort(items.begin(), items.end(),
                   [](const CleanupItem& a, const CleanupItem& b) { return a.size_bytes > b.size_bytes; });
  if (items.size() > kLargestItemsKept) items.resize(kLargestItemsKept);
  category.largest_items = std::move(items);
  return category;
}

std::vector<CleanupCategory> analyze_cleanup_categories(const CleanupSystem& system) {
  std::vector<CleanupCategory> categories;
  for (const CleanupCategoryDefinition& definition : cleanup_category_definitions(system))
    categories.push_back(measure_cleanup_category(system, definition));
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

void delete_cleanup_entry(const CleanupSystem& system, const std::string& path, CleanupResult& result,
                          std::uint64_t& removals) {
  const auto metadata = system.reader->read_metadata(path);
  if (!metadata || metadata->is_name_surrogate() || is_protected(system, path)) {
    add_saturating(result.skipped_items, 1);
    return;
  }
  if (!metadata->is_directory()) {
    if (system.remover->remove_file(path)) {
      add_saturating(result.deleted_files, 1);
      add_saturating(result.reclaimed_bytes, metadata->size);
    } else {
      add_saturating(result.skipped_items, 1);
    }
    yield_every_few(++removals);
    return;
  }
  std::vector<platform::DirectoryEntry> entries;
  if (!system.reader->list_directory(path, entries)) {
    add_saturating(result.skipped_items, 1);
    return;
  }
  for (const platform::DirectoryEntry& entry : entries)
    delete_cleanup_entry(system, join(path, entry.name), result, removals);
  if (system.remover->remove_directory(path))
    add_saturating(result.deleted_directories, 1);
  else
    add_saturating(result.skipped_items, 1);
  yield_every_few(++removals);
}

CleanupResult clean_cleanup_categories(const CleanupSystem& system, const std::vector<std::string>& ids) {
  const std::set<std::string> selected(ids.begin(), ids.end());
  CleanupResult result;
  std::uint64_t removals = 0;
  for (const CleanupCategoryDefinition& definition : cleanup_category_definitions(system)) {
    if (!selected.contains(definition.id)) continue;
    if (definition.id == kRecycleBinId) {
      empty_recycle_bin(system, result);
      continue;
    }
    for (const std::string& folder : definition.folders) clean_folder(system, folder, result, removals);
  }
  return result;
}

}  // namespace ondra::storage
