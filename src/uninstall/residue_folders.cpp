// Which folders may be a program's residue, which may never be removed and why, and the
// bounded tree of each candidate that the user reviews before choosing what to remove.
#include <algorithm>
#include <array>

#include "platform/text_case.hpp"
#include "uninstall/residue.hpp"

namespace ondra::uninstall {

namespace {

using platform::WindowsFiles;

constexpr std::array<std::string_view, 5> kSystemFolderNames = {"windows", "system32", "syswow64", "boot", "recovery"};
constexpr std::array<std::string_view, 13> kSharedFolderNames = {"common files",
                                                                 "windowsapps",
                                                                 "uninstall tools",
                                                                 "windows defender",
                                                                 "windows defender advanced threat protection",
                                                                 "windows nt",
                                                                 "microsoft shared",
                                                                 "windows installer",
                                                                 "installer",
                                                                 "package cache",
                                                                 "microsoft.net",
                                                                 "dotnet",
                                                                 "reference assemblies"};

constexpr std::array<std::string_view, 7> kRootVariables = {
    "ProgramFiles", "ProgramFiles(x86)", "PROGRAMDATA", "LOCALAPPDATA", "APPDATA", "USERPROFILE", "WINDIR"};
constexpr std::array<std::string_view, 5> kFixedRoots = {"C:\\Windows", "C:\\Program Files", "C:\\Program Files (x86)",
                                                         "C:\\ProgramData", "C:\\Users"};
// The user's known folders below the profile: a program registered with one of them as its
// install location must never have it offered for removal.
constexpr std::array<std::string_view, 19> kProfileFolders = {"Documents",
                                                              "Desktop",
                                                              "Downloads",
                                                              "Pictures",
                                                              "Music",
                                                              "Videos",
                                                              "AppData",
                                                              "AppData\\Local",
                                                              "AppData\\LocalLow",
                                                              "AppData\\Roaming",
                                                              "AppData\\Local\\Programs",
                                                              "OneDrive",
                                                              "Favorites",
                                                              "Contacts",
                                                              "Links",
                                                              "Saved Games",
                                                              "Searches",
                                                              "3D Objects",
                                                              "AppData\\Local\\Temp"};
// Folders of the user's own work that no installer owns.
constexpr std::array<std::string_view, 12> kWorkFolders = {
    "source", "repos", "src", "projects", "projetos", "code", "dev", "git", "github", "workspace", "workspaces", "go"};
// Folders of ProgramData that Windows and installers share.
constexpr std::array<std::string_view, 3> kSharedProgramData = {"Microsoft", "Package Cache", "Packages"};
constexpr std::string_view kProfileListKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

constexpr std::array<std::string_view, 5> kSearchVariables = {"ProgramFiles", "ProgramFiles(x86)", "PROGRAMDATA",
                                                              "LOCALAPPDATA", "APPDATA"};

constexpr std::string_view kDepthText = "Profundidade máxima da árvore atingida";
constexpr std::string_view kBudgetText = "Limite de itens da árvore atingido";

std::optional<std::string> set_variable(const ResidueMachine& machine, std::string_view name) {
  if (!machine.environment) return std::nullopt;
  auto value = machine.environment(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::vector<std::string> split_levels(const std::string& lower) {
  std::vector<std::string> levels;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = lower.find('\\', at);
    levels.push_back(lower.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return levels;
    at = end + 1;
  }
}

std::string without_trailing_backslashes(std::string_view text) {
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  return std::string(text);
}

bool is_reparse_point(const std::optional<platform::EntryMetadata>& metadata) {
  return metadata && (metadata->attributes & platform::kAttributeReparsePoint) != 0;
}

bool listed_as_folder(const platform::EntryMetadata& metadata) {
  return metadata.is_directory() && !metadata.is_name_surrogate();
}

ResidueFolderNode folder_node(const std::string& normalized, std::string name) {
  ResidueFolderNode node;
  node.id = normalized;
  node.name = std::move(name);
  node.kind = "folder";
  node.path = normalized;
  return node;
}

struct ChildRecord {
  std::string path;
  std::string normalized;
  bool folder = false;
  std::uint64_t size = 0;
  std::optional<std::string> own_reason;
};

std::vector<ChildRecord> child_records(WindowsFiles& files, const std::string& folder,
                                       const platform::WindowsListing& listing, std::uint32_t budget) {
  std::vector<ChildRecord> records;
  if (budget == 0) return records;
  for (const auto& entry : listing.entries) {
    ChildRecord record;
    record.path = platform::join_windows_path(folder, entry.name);
    record.normalized = normalize_windows_path(record.path);
    record.folder = listed_as_folder(entry.metadata);
    record.size = record.folder ? 0 : entry.metadata.size;
    if (is_reparse_point(files.own_metadata(record.path))) record.own_reason = std::string(kLinkReason);
    records.push_back(std::move(record));
  }
  std::stable_sort(records.begin(), records.end(), [](const ChildRecord& a, const ChildRecord& b) {
    if (a.size != b.size) return a.size > b.size;
    return a.normalized < b.normalized;
  });
  return records;
}

ResidueFolderNode leaf_node(const ChildRecord& record) {
  ResidueFolderNode node;
  node.id = record.normalized;
  node.name = platform::last_windows_level(record.normalized).value_or(record.normalized);
  node.kind = "file";
  node.path = record.normalized;
  node.size_bytes = record.size;
  node.blocked_reason = record.own_reason;
  return node;
}

}  // namespace

namespace {

// Every profile the machine has (each ProfileImagePath) and the profiles folder with its
// Default and Public profiles, as registered.
std::vector<std::string> registered_profiles(Registry& registry) {
  std::vector<std::string> profiles;
  auto list = open_registry_key(registry, RegistryHive::hklm, kProfileListKey, RegistryView::bits64);
  if (!list.key) return profiles;
  for (std::string_view value : {"ProfilesDirectory", "Default", "Public"})
    if (auto folder = read_registry_string(*list.key, value)) profiles.push_back(std::move(*folder));
  for (const auto& sid : list_registry_subkeys(*list.key).names) {
    auto profile = open_registry_key(registry, RegistryHive::hklm, std::string(kProfileListKey) + "\\" + sid,
                                     RegistryView::bits64);
    if (!profile.key) continue;
    if (auto folder = read_registry_string(*profile.key, "ProfileImagePath")) profiles.push_back(std::move(*folder));
  }
  return profiles;
}

// The profile's own folders that no installer owns: its dot-folders (.ssh, .gnupg, .config...)
// and its folders of source code.
std::vector<std::string> profile_own_folders(const PathIdentity& paths, const std::string& profile) {
  std::vector<std::string> folders;
  const auto listing = paths.files().list(paths.plain(profile));
  for (const auto& entry : listing.entries)
    if (entry.name.starts_with('.') && entry.metadata.is_directory())
      folders.push_back(platform::join_windows_path(profile, entry.name));
  for (auto name : kWorkFolders) folders.push_back(platform::join_windows_path(profile, name));
  return folders;
}

}  // namespace

ResidueRules::ResidueRules(const ResidueMachine& machine) : paths(*machine.files, machine.environment) {}

namespace {

// The folders above a path key, nearest first, down to the first level below the drive.
std::vector<std::string> keys_above(std::string key) {
  std::vector<std::string> above;
  for (std::size_t slash = key.rfind('\\'); slash != std::string::npos && slash > 2; slash = key.rfind('\\')) {
    key.resize(slash);
    if (key.find('\\') == std::string::npos) break;
    above.push_back(key);
  }
  return above;
}

// A folder at least two levels below its drive that is no protected root: a program's own.
bool is_own_folder(const std::string& key, const std::vector<std::string>& protected_roots) {
  return key.size() >= 4 && key.find('\\', 3) != std::string::npos &&
         std::find(protected_roots.begin(), protected_roots.end(), key) == protected_roots.end();
}

void remember(std::map<platform::FileIdentity, std::string>& ids, const std::optional<platform::FileIdentity>& id,
              const std::string& text) {
  if (id) ids.emplace(*id, text);
}

}  // namespace

void ResidueRules::protect(std::string_view root) {
  const std::string plain = paths.plain(root);
  if (plain.empty()) return;
  std::string key = platform::lower_case_full(plain);
  if (std::find(protected_roots.begin(), protected_roots.end(), key) != protected_roots.end()) return;
  remember(root_ids, paths.identity(plain), "Pasta conhecida do Windows");
  for (const auto& above : keys_above(key))
    remember(above_root_ids, paths.identity(above), "Contém uma pasta conhecida do Windows");
  protected_roots.push_back(std::move(key));
}

void ResidueRules::add_other(OtherProgram other) {
  const std::string used = used_by_text(other);
  std::vector<std::string> footprint;
  for (const auto& folder : other.footprint) {
    std::string key = paths.key(folder);
    if (key.empty()) continue;
    if (is_own_folder(key, protected_roots)) remember(footprint_ids, paths.identity(folder), used);
    for (const auto& above : keys_above(key)) remember(above_footprint_ids, paths.identity(above), used);
    footprint.push_back(std::move(key));
  }
  other.footprint = std::move(footprint);
  for (auto& folder : other.folders) folder = paths.key(folder);
  others.push_back(std::move(other));
}

std::vector<std::string> protected_install_roots(Registry& registry, const PathIdentity& paths,
                                                 const ResidueMachine& machine) {
  std::vector<std::string> roots;
  const auto add = [&roots](std::string path) {
    if (!path.empty()) roots.push_back(std::move(path));
  };
  for (auto variable : kRootVariables)
    if (auto value = set_variable(machine, variable)) add(*value);
  for (auto fixed : kFixedRoots) add(std::string(fixed));
  add("C:\\Users\\Default");
  add("C:\\Users\\Public");
  for (const auto& data : {set_variable(machine, "PROGRAMDATA"), std::optional<std::string>("C:\\ProgramData")})
    if (data)
      for (auto shared : kSharedProgramData) add(platform::join_windows_path(*data, shared));
  for (auto& profile : registered_profiles(registry)) add(std::move(profile));
  if (auto profile = set_variable(machine, "USERPROFILE")) {
    for (auto folder : kProfileFolders) add(platform::join_windows_path(*profile, folder));
    for (auto& folder : profile_own_folders(paths, *profile)) add(std::move(folder));
  }
  if (machine.known_folders)
    for (auto& folder : machine.known_folders()) add(std::move(folder));
  return roots;
}

std::vector<SearchRoot> residue_search_roots(const ResidueMachine& machine) {
  std::vector<SearchRoot> roots;
  for (auto variable : kSearchVariables)
    if (auto value = set_variable(machine, variable)) roots.push_back({std::string(variable), std::move(*value)});
  return roots;
}

namespace {

// A refusal by what the path is on its volume: the same folder, or one above or below it,
// reached by a spelling that text cannot tell apart.
std::optional<std::string> refusal_by_identity(const std::string& key, const ResidueRules& rules) {
  const auto found = [](const std::map<platform::FileIdentity, std::string>& ids,
                        const std::optional<platform::FileIdentity>& id) -> std::optional<std::string> {
    if (!id) return std::nullopt;
    const auto match = ids.find(*id);
    return match == ids.end() ? std::nullopt : std::optional<std::string>(match->second);
  };
  const auto own = rules.paths.identity(key);
  if (!own) return std::nullopt;
  for (const auto* ids : {&rules.root_ids, &rules.above_root_ids, &rules.footprint_ids, &rules.above_footprint_ids})
    if (auto refusal = found(*ids, own)) return refusal;
  for (const auto& above : keys_above(key))
    if (auto refusal = found(rules.footprint_ids, rules.paths.identity(above))) return refusal;
  return std::nullopt;
}

std::optional<std::string> used_by_other(const std::string& p, const ResidueRules& rules) {
  for (const auto& other : rules.others) {
    for (const auto& o : other.footprint)
      if (p == o || key_inside(o, p) || (is_own_folder(o, rules.protected_roots) && key_inside(p, o)))
        return used_by_text(other);
    if (p == rules.registered_location) continue;
    for (const auto& folder : other.folders)
      if (key_within(folder, p)) return used_by_text(other);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_removable_path(std::string_view path, const ResidueRules& rules) {
  // The traversal and wildcard test reads the text as given, before the normal form below
  // could apply a ".." level and hide it.
  const std::string expanded =
      expand_windows_variables(path, [&rules](std::string_view name) { return rules.paths.variable(name); });
  if (expanded.find("..") != std::string::npos || expanded.find_first_of("*?") != std::string::npos)
    return "Caminho com curinga ou travessia de diretório";
  const std::string p = without_trailing_backslashes(rules.paths.key(expanded));
  if (p.empty()) return "Caminho vazio";
  if (p.size() == 1 || p[1] != ':' || p[0] == '\\') return "Caminho não absoluto do Windows";
  if (p.size() < 4 || p.find('\\', 3) == std::string::npos) return "A raiz da unidade nunca é removida";
  const auto levels = split_levels(p);
  const auto has_level = [&levels](std::string_view name) {
    return std::find(levels.begin(), levels.end(), name) != levels.end();
  };
  for (auto name : kSystemFolderNames)
    if (has_level(name)) return "Caminho do sistema (" + std::string(name) + ")";
  for (auto name : kSharedFolderNames)
    if (has_level(name)) return "Pasta compartilhada (" + std::string(name) + ")";
  for (const auto& root : rules.protected_roots)
    if (p == root) return "Pasta conhecida do Windows";
  for (const auto& root : rules.protected_roots)
    if (key_inside(root, p)) return "Contém uma pasta conhecida do Windows";
  if (auto used = used_by_other(p, rules)) return used;
  return refusal_by_identity(p, rules);
}

std::optional<std::string> linked_level_reason(WindowsFiles& files, const std::string& normalized) {
  const platform::WindowsPath parsed = platform::parse_windows_path(normalized);
  std::string at = parsed.prefix;
  for (const auto& level : parsed.levels) {
    at = platform::join_windows_path(at.empty() ? std::string("\\") : at, level);
    const auto own = files.own_metadata(at);
    if (own && own->is_name_surrogate()) return std::string(kLinkReason);
  }
  return std::nullopt;
}

std::vector<std::string> guessed_folders(const ResidueMachine& machine, const std::vector<std::string>& names) {
  std::vector<std::string> folders;
  for (const auto& name : names)
    for (const auto& root : residue_search_roots(machine)) {
      folders.push_back(platform::join_windows_path(root.folder, name));
      if (root.variable == "LOCALAPPDATA")
        folders.push_back(platform::join_windows_path(platform::join_windows_path(root.folder, "Programs"), name));
    }
  return folders;
}

std::string unreadable_folder_reason(const platform::FileFailure& failure) {
  return "Pasta não pôde ser lida (" + failure.kind + ")";
}

ResidueFolderNode walk_residue_tree(WindowsFiles& files, const std::string& item_path, const std::string& normalized,
                                    std::optional<std::string> blocked_reason, unsigned level, std::uint32_t& budget) {
  ResidueFolderNode node = folder_node(normalized, platform::last_windows_level(item_path).value_or(normalized));
  node.blocked_reason = std::move(blocked_reason);
  if (level > kDeepestReadLevel || budget == 0) {
    node.truncated = std::string(level > kDeepestReadLevel ? kDepthText : kBudgetText);
    return node;
  }
  --budget;
  const auto listing = files.list(item_path);
  if (listing.failure) {
    node.blocked_reason = unreadable_folder_reason(*listing.failure);
    return node;
  }
  auto records = child_records(files, item_path, listing, budget);
  std::size_t dropped = 0;
  if (records.size() > kChildrenShown) {
    dropped = records.size() - kChildrenShown;
    records.resize(kChildrenShown);
  }
  std::vector<ResidueFolderNode> children;
  for (const auto& record : records) {
    if (record.folder && !record.own_reason)
      children.push_back(walk_residue_tree(files, record.path, record.normalized, std::nullopt, level + 1, budget));
    else
      children.push_back(leaf_node(record));
  }
  std::uint32_t size_counter = kSizeFolderBudget;
  const std::uint64_t size = measure_folder_size(files, item_path, size_counter);
  if (size_counter > 0) node.size_bytes = size;
  node.child_count = static_cast<std::uint32_t>(records.size());
  node.children = std::move(children);
  if (dropped > 0)
    node.truncated = std::to_string(dropped) + " itens adicionais não listados (limite de " +
                     std::to_string(kChildrenShown) + " por pasta)";
  return node;
}

std::uint64_t measure_folder_size(WindowsFiles& files, const std::string& folder, std::uint32_t& counter) {
  std::vector<std::string> stack{folder};
  std::uint64_t total = 0;
  while (!stack.empty()) {
    if (counter == 0) break;
    const std::string current = std::move(stack.back());
    stack.pop_back();
    --counter;
    const auto listing = files.list(current);
    if (listing.failure) continue;
    for (const auto& entry : listing.entries) {
      if (counter == 0) break;
      const std::string path = platform::join_windows_path(current, entry.name);
      if (!listed_as_folder(entry.metadata)) {
        total = entry.metadata.size > UINT64_MAX - total ? UINT64_MAX : total + entry.metadata.size;
      } else if (!is_reparse_point(files.own_metadata(path))) {
        stack.push_back(path);
      }
    }
  }
  return total;
}

std::vector<ResidueFolderNode> find_folder_residue(const ResidueMachine& machine, const InstalledApp& app,
                                                   const std::vector<std::string>& names, const ResidueRules& rules) {
  WindowsFiles& files = *machine.files;
  // Each candidate with the rules' verdict on its raw text (before normalising).
  std::vector<std::pair<std::string, std::optional<std::string>>> candidates;
  if (app.install_location)
    candidates.emplace_back(rules.paths.plain(*app.install_location),
                            check_removable_path(*app.install_location, rules));
  const auto roots = residue_search_roots(machine);
  for (const auto& name : names) {
    for (const auto& root : roots) {
      std::string path = platform::join_windows_path(root.folder, name);
      if (root.variable == "LOCALAPPDATA") {
        std::string programs = platform::join_windows_path(platform::join_windows_path(root.folder, "Programs"), name);
        if (files.exists(programs)) path = std::move(programs);
      }
      if (!check_removable_path(path, rules)) candidates.emplace_back(rules.paths.plain(path), std::nullopt);
    }
  }

  std::vector<ResidueFolderNode> folders;
  std::vector<std::string> seen;
  for (auto& [normalized, refusal] : candidates) {
    if (normalized.empty()) continue;
    std::string lower = rules.paths.key(normalized);
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
    seen.push_back(std::move(lower));
    if (!files.is_folder(normalized)) continue;
    // A link itself or reached through one (a link, junction or mount point above it): shown
    // as such and never read, so nothing of the tree the link leads to enters the report.
    const bool linked = is_reparse_point(files.own_metadata(normalized)) || linked_level_reason(files, normalized);
    if (linked) {
      ResidueFolderNode node = folder_node(normalized, platform::last_windows_level(normalized).value_or(normalized));
      node.blocked_reason = refusal ? std::move(refusal) : std::string(kLinkReason);
      folders.push_back(std::move(node));
      continue;
    }
    std::uint32_t budget = kTreeFolderBudget;
    folders.push_back(walk_residue_tree(files, normalized, normalized, std::move(refusal), 0, budget));
  }
  return folders;
}

}  // namespace ondra::uninstall
