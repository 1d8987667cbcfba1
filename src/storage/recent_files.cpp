#include "storage/recent_files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/files.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "platform/file_manager.hpp"
#include "platform/locations.hpp"
#include "platform/text_case.hpp"

namespace ondra::storage {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kYieldEvery = 15;
constexpr std::uint64_t kFileTimeOf1970 = 116'444'736'000'000'000ULL;

constexpr std::array<std::string_view, 26> kSkippedFolderNames = {
    "node_modules", ".git",   "__pycache__",  "venv",           "$RECYCLE.BIN",   ".venv",
    "dist",         "build",  ".cache",       "AppData",        "Local Settings", "Application Data",
    "target",       "vendor", ".next",        ".nuxt",          ".cargo",         ".rustup",
    ".vscode",      ".idea",  "OneDriveTemp", "VirtualBox VMs", ".gradle",        ".m2",
    "bin",          "obj"};

struct CategoryExtensions {
  std::string_view category;
  std::initializer_list<std::string_view> extensions;
};

const CategoryExtensions kCategories[] = {
    {"code",
     {"c", "h", "py", "js", "ts", "sh", "go", "rs", "jsx", "tsx", "ps1", "cpp", "yml", "sql", "java", "json", "yaml",
      "toml"}},
    {"image", {"png", "jpg", "gif", "bmp", "jpeg", "webp"}},
    {"media", {"mp4", "mov", "mkv", "avi", "mp3", "wav", "m4a", "ogg", "webm", "flac"}},
    {"document", {"md", "pdf", "txt", "docx", "xlsx", "pptx"}},
    {"installer", {"7z", "exe", "msi", "zip", "rar", "iso"}},
};

bool is_separator(char c) { return c == '/' || c == platform::kPathSeparator; }

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= path.size(); ++at) {
    if (at < path.size() && !is_separator(path[at])) continue;
    if (at > start) parts.push_back(path.substr(start, at - start));
    start = at + 1;
  }
  return parts;
}

// A path component as the file system compares it: on Windows without regard to case.
std::string comparable_component(std::string_view part) {
#ifdef _WIN32
  return platform::lower_case_full(part);
#else
  return std::string(part);
#endif
}

bool equal_component(std::string_view a, std::string_view b) {
#ifdef _WIN32
  return platform::lower_case_full(a) == platform::lower_case_full(b);  // the file system ignores case
#else
  return a == b;
#endif
}

// A path as the file system tells paths apart, for sets of them: its components, compared as
// the file system compares them, whatever separators join them.
std::string path_identity(std::string_view path) {
  std::string identity = !path.empty() && is_separator(path.front()) ? "/" : "";
  for (std::string_view part : components(path)) {
    identity += comparable_component(part);
    identity += '\0';  // never part of a name, so no two paths join to the same identity
  }
  return identity;
}

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || !is_separator(path.back())) path += platform::kPathSeparator;
  path += name;
  return path;
}

std::int64_t unix_ms(std::uint64_t file_time) {
  if (file_time < kFileTimeOf1970) return 0;
  return static_cast<std::int64_t>(core::unix_ms_from_file_time(file_time));
}

bool budget_spent(const RecentFilesSystem& system, const std::vector<RecentFile>& files,
                  const RecentWalkBudget& budget) {
  return files.size() >= kRecentFilesCollected || budget.entries_seen >= kRecentWalkEntries ||
         system.clock() >= budget.deadline;
}

// A listing reads no more entries than the root's walk may still examine, and stops at its
// deadline, so one huge folder cannot spend the walk's time reading entries it never looks at.
// The root itself is the folder the user or the system named and is listed through a link in
// its place; below it links are never followed.
platform::ListingBudget listing_budget(const RecentFilesSystem& system, unsigned depth,
                                       const RecentWalkBudget& budget) {
  const std::uint64_t left = kRecentWalkEntries - std::min(budget.entries_seen, kRecentWalkEntries);
  auto spent = [&system, deadline = budget.deadline] { return system.clock() >= deadline; };
  return depth == 0 ? platform::ListingBudget::of_root(left, spent) : platform::ListingBudget::of_walk(left, spent);
}

void sort_newest_first(std::vector<RecentFile>& files) {
  std::stable_sort(files.begin(), files.end(), [](const RecentFile& a, const RecentFile& b) {
    if (a.modified_at_unix_ms != b.modified_at_unix_ms) return a.modified_at_unix_ms > b.modified_at_unix_ms;
    return a.path < b.path;
  });
}

std::vector<RecentFile> apply_query(const std::vector<RecentFile>& files, const RecentFilesQuery& query) {
  std::uint64_t limit = query.limit.value_or(kRecentFilesDefaultLimit);
  limit = std::clamp<std::uint64_t>(limit, 1, kRecentFilesCollected);
  const std::optional<std::string> text =
      query.query ? std::optional<std::string>(core::to_lower_ascii(*query.query)) : std::nullopt;
  std::vector<RecentFile> kept;
  for (const RecentFile& file : files) {
    if (kept.size() >= limit) break;
    if (query.category && file.category != *query.category) continue;
    if (text && core::to_lower_ascii(file.path).find(*text) == std::string::npos) continue;
    kept.push_back(file);
  }
  return kept;
}

void empty_cache(const RecentFilesSystem& system) { system.cache->list.clear(); }

std::vector<RecentFile> walk_roots(const RecentFilesSystem& system) {
  const std::uint64_t now_ms = system.wall_clock_ms();
  const auto cutoff_ms = static_cast<std::int64_t>(now_ms >= kRecentCutoffMs ? now_ms - kRecentCutoffMs : 0);
  std::vector<RecentFile> files;
  for (const std::string& root : recent_scan_roots(system)) {
    if (files.size() >= kRecentFilesCollected) break;
    RecentWalkBudget budget{0, 0, system.clock() + kRecentWalkTime};
    walk_recent_folder(system, root, 0, files, cutoff_ms, budget);
  }
  return files;
}

bool inside(const fs::path& path, const fs::path& root) {
  auto at = path.begin();
  for (auto part = root.begin(); part != root.end(); ++part, ++at) {
    if (part->empty()) continue;  // the trailing separator of a root
    if (at == path.end() || !equal_component(core::path_to_utf8(*at), core::path_to_utf8(*part))) return false;
  }
  return true;
}

// The system reads a path up to its first NUL: a text holding one would name another item.
bool names_an_item(std::string_view path);

// Whether the file (its path as given, and resolved) lies inside one of the roots, each root
// resolved as well. A path from the list lies below a root as the root is written, so the
// roots named by its own folders (or the resolved path's) are looked up among the roots'
// identities and only those are resolved; only a path written otherwise (through a link to a
// root, say) has every root resolved. Either way the cost grows with the number of roots, not
// its square.
bool in_scope(const std::vector<std::string>& roots, std::string_view given, const fs::path& canonical) {
  const auto resolved_inside = [&](const std::string& root) {
    if (!names_an_item(root)) return false;  // an extra folder as typed may hold anything
    std::error_code error;
    const fs::path canonical_root = fs::canonical(core::path_from_utf8(root), error);
    return !error && inside(canonical, canonical_root);
  };
  std::unordered_multimap<std::string, const std::string*> by_identity;
  for (const std::string& root : roots) by_identity.emplace(path_identity(root), &root);
  for (const std::string& path : {std::string(given), core::path_to_utf8(canonical)}) {
    std::string ancestor = !path.empty() && is_separator(path.front()) ? "/" : "";
    const auto look_up = [&] {
      const auto [first, last] = by_identity.equal_range(ancestor);
      return std::any_of(first, last, [&](const auto& entry) { return resolved_inside(*entry.second); });
    };
    if (look_up()) return true;
    for (std::string_view part : components(path)) {
      ancestor += comparable_component(part);
      ancestor += '\0';
      if (look_up()) return true;
    }
  }
  return std::any_of(roots.begin(), roots.end(), resolved_inside);
}

// The system reads a path up to its first NUL: a text holding one would name another item.
bool names_an_item(std::string_view path) { return !path.empty() && path.find('\0') == std::string_view::npos; }

std::string invalid_file_text(const std::error_code& error) {
  return std::string(kInvalidRecentFilePrefix) + core::system_error_text(error);
}

}  // namespace

core::Result<RecentFilesQuery> decode_recent_files_query(const core::Json& object) {
  core::JsonRecordReader fields(object, "struct RecentFilesQuery");
  RecentFilesQuery query;
  query.query = fields.optional<std::string>("query");
  query.category = fields.optional<std::string>("category");
  query.limit = fields.optional<std::uint32_t>("limit");
  if (!fields) return core::fail(fields.error());
  return query;
}

RecentFilesSystem this_machine_recent_files() {
  static RecentFilesCache cache;
  RecentFilesSystem system;
  system.reader = &platform::system_directory_reader();
  system.known_folders = platform::known_user_folders;
  system.folders_file = custom_scan_folders_path();
  system.cache = &cache;
  system.opener = [](const std::string& path, bool reveal) {
    return reveal ? platform::reveal_item(path) : platform::open_item(path);
  };
  return system;
}

std::optional<std::string_view> classify_recent_file(std::string_view path) {
  std::string_view name = path;
  for (std::size_t at = name.size(); at > 0; --at)
    if (is_separator(name[at - 1])) {
      name = name.substr(at);
      break;
    }
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  const std::string extension = core::to_lower_ascii(name.substr(dot + 1));
  if (extension.empty()) return std::nullopt;
  for (const CategoryExtensions& row : kCategories)
    for (std::string_view known : row.extensions)
      if (extension == known) return row.category;
  return std::nullopt;
}

bool has_skipped_component(std::string_view path) {
  for (std::string_view part : components(path))
    if (std::find(kSkippedFolderNames.begin(), kSkippedFolderNames.end(), part) != kSkippedFolderNames.end())
      return true;
  return false;
}

bool same_path(std::string_view a, std::string_view b) {
  const auto left = components(a);
  const auto right = components(b);
  if (left.size() != right.size()) return false;
  if (!a.empty() && !b.empty() && is_separator(a.front()) != is_separator(b.front())) return false;
  for (std::size_t i = 0; i < left.size(); ++i)
    if (!equal_component(left[i], right[i])) return false;
  return true;
}

std::vector<std::string> recent_scan_roots(const RecentFilesSystem& system) {
  std::vector<std::string> roots;
  std::unordered_set<std::string> seen;
  const auto add = [&](const std::string& folder) {
    if (seen.insert(path_identity(folder)).second) roots.push_back(folder);
  };
  for (const std::string& folder : load_custom_scan_folders(system.folders_file)) add(folder);
  for (const std::string& folder : system.known_folders()) add(folder);
  return roots;
}

void walk_recent_folder(const RecentFilesSystem& system, const std::string& folder, unsigned depth,
                        std::vector<RecentFile>& files, std::int64_t cutoff_ms, RecentWalkBudget& budget) {
  if (depth >= kRecentWalkDepth || budget.directories_listed >= kRecentWalkFolders) return;
  if (budget_spent(system, files, budget) || has_skipped_component(folder)) return;
  std::vector<platform::DirectoryEntry> entries;
  if (!system.reader->list_directory(folder, entries, listing_budget(system, depth, budget))) return;
  ++budget.directories_listed;
  // The folder's own files are looked at before any subfolder is entered, so a big subfolder
  // listed first cannot spend the budget before the file saved beside it today is seen.
  std::vector<std::string> subfolders;
  for (const platform::DirectoryEntry& entry : entries) {
    if (budget_spent(system, files, budget)) return;
    if (++budget.entries_seen % kYieldEvery == 0) std::this_thread::yield();
    if (entry.metadata.is_name_surrogate()) continue;
    const std::string name = system.reader->display_text(entry.name);
    if (name.starts_with('$') || name.starts_with('.')) continue;
    if (has_skipped_component(name)) continue;
    const std::string path = join(folder, entry.name);
    if (entry.metadata.is_directory()) {
      subfolders.push_back(path);
      continue;
    }
    const auto category = classify_recent_file(name);
    const std::int64_t modified = unix_ms(entry.metadata.last_write_file_time);
    if (!category || modified < cutoff_ms) continue;
    files.push_back({system.reader->display_text(path), name, std::string(*category), entry.metadata.size, modified});
  }
  entries = {};  // not held while the subfolders are walked
  for (const std::string& subfolder : subfolders)
    walk_recent_folder(system, subfolder, depth + 1, files, cutoff_ms, budget);
}

std::vector<RecentFile> collect_recent_files(const RecentFilesSystem& system, const RecentFilesQuery& query,
                                             bool forced) {
  const auto files = system.cache->list.get(
      forced,
      [&system] {
        std::vector<RecentFile> walked = walk_roots(system);
        sort_newest_first(walked);
        return walked;
      },
      system.clock);
  // A walk that could not be made, or joined and not ended in time, lists nothing.
  return files ? apply_query(*files, query) : std::vector<RecentFile>{};
}

fs::path custom_scan_folders_path() { return core::app_data_dir() / "custom-scan-folders.json"; }

std::vector<std::string> load_custom_scan_folders(const fs::path& file) {
  const auto content = core::read_data_file(file);
  if (!content) return {};
  const auto parsed = core::parse_json(*content);
  if (!parsed) return {};
  auto folders = core::JsonListOf<std::string>::read(*parsed);
  return folders ? std::move(*folders) : std::vector<std::string>{};
}

core::Status save_custom_scan_folders(const fs::path& file, const std::vector<std::string>& folders) {
  if (auto made = core::create_folders(file.parent_path()); !made)
    return core::fail("Não foi possível criar diretório de configuração: " + made.error());
  std::string text;
  try {
    text = core::dump_pretty(core::Json(folders));
  } catch (const std::exception& error) {
    return core::fail(std::string("Erro ao serializar pastas: ") + error.what());
  }
  if (auto written = core::write_file_atomic(file, text); !written)
    return core::fail("Não foi possível salvar pastas personalizadas: " + written.error());
  return core::ok_status();
}

core::Result<std::vector<std::string>> add_scan_folder(const RecentFilesSystem& system, std::string_view path) {
  const std::string folder(core::trim(path));
  if (folder.empty()) return core::fail("O caminho da pasta não pode ser vazio.");
  std::vector<std::string> folders = load_custom_scan_folders(system.folders_file);
  const std::string lowered = core::to_lower_ascii(folder);
  if (std::any_of(folders.begin(), folders.end(),
                  [&](const std::string& known) { return core::to_lower_ascii(known) == lowered; }))
    return core::fail("Esta pasta já está na lista de varredura.");
  folders.push_back(folder);
  if (auto saved = save_custom_scan_folders(system.folders_file, folders); !saved) return core::fail(saved.error());
  empty_cache(system);
  return folders;
}

core::Result<std::vector<std::string>> remove_scan_folder(const RecentFilesSystem& system, std::string_view path) {
  const std::string lowered = core::to_lower_ascii(core::trim(path));
  std::vector<std::string> folders = load_custom_scan_folders(system.folders_file);
  const auto removed =
      std::erase_if(folders, [&](const std::string& known) { return core::to_lower_ascii(known) == lowered; });
  if (removed == 0) return core::fail("Pasta não encontrada na lista.");
  if (auto saved = save_custom_scan_folders(system.folders_file, folders); !saved) return core::fail(saved.error());
  empty_cache(system);
  return folders;
}

core::Result<std::string> validate_recent_file_path(const RecentFilesSystem& system, const std::string& path) {
  if (!names_an_item(path))
    return core::fail(invalid_file_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  std::error_code error;
  const fs::path canonical = fs::canonical(core::path_from_utf8(path), error);
  if (error) return core::fail(invalid_file_text(error));
  const std::string text = core::path_to_utf8(canonical);
  if (!in_scope(recent_scan_roots(system), path, canonical) || has_skipped_component(text))
    return core::fail(std::string(kOutsideScopeText));
  const auto status = fs::status(canonical, error);
  if (error || fs::is_directory(status) || !classify_recent_file(text))
    return core::fail(std::string(kOutsideScopeText));
  return text;
}

core::Status open_recent_file(const RecentFilesSystem& system, const std::string& path, bool reveal) {
  auto valid = validate_recent_file_path(system, path);
  if (!valid) return core::fail(valid.error());
  return system.opener(*valid, reveal);
}

}  // namespace ondra::storage
