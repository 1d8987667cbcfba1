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
constexpr std::array<std::string_view, 9> kProfileFolders = {"Documents", "Desktop",        "Downloads",
                                                             "Pictures",  "Music",          "Videos",
                                                             "AppData",   "AppData\\Local", "AppData\\Roaming"};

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

void add_root(std::vector<std::string>& roots, std::string root) {
  if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(std::move(root));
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

// `outer` followed by a backslash begins `inner`.
bool lies_inside(std::string_view inner, std::string_view outer) {
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '\\';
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

std::vector<std::string> protected_install_roots(const ResidueMachine& machine) {
  std::vector<std::string> roots;
  for (auto variable : kRootVariables)
    if (auto value = set_variable(machine, variable)) add_root(roots, platform::lower_case_full(*value));
  for (auto fixed : kFixedRoots) add_root(roots, platform::lower_case_full(fixed));
  if (auto profile = set_variable(machine, "USERPROFILE"))
    for (auto folder : kProfileFolders)
      add_root(roots, platform::lower_case_full(normalize_windows_path(platform::join_windows_path(*profile, folder))));
  return roots;
}

std::vector<SearchRoot> residue_search_roots(const ResidueMachine& machine) {
  std::vector<SearchRoot> roots;
  for (auto variable : kSearchVariables)
    if (auto value = set_variable(machine, variable)) roots.push_back({std::string(variable), std::move(*value)});
  return roots;
}

std::optional<std::string> check_removable_path(std::string_view path, const std::vector<std::string>& protected_roots,
                                                const std::vector<std::string>& other_locations) {
  const std::string p = platform::lower_case_full(without_trailing_backslashes(path));
  if (p.empty()) return "Caminho vazio";
  if (p.size() == 1 || p[1] != ':' || p[0] == '\\') return "Caminho não absoluto do Windows";
  if (p.find("..") != std::string::npos || p.find_first_of("*?") != std::string::npos)
    return "Caminho com curinga ou travessia de diretório";
  if (p.size() < 4 || p.find('\\', 3) == std::string::npos) return "A raiz da unidade nunca é removida";
  const auto levels = split_levels(p);
  const auto has_level = [&levels](std::string_view name) {
    return std::find(levels.begin(), levels.end(), name) != levels.end();
  };
  for (auto name : kSystemFolderNames)
    if (has_level(name)) return "Caminho do sistema (" + std::string(name) + ")";
  for (auto name : kSharedFolderNames)
    if (has_level(name)) return "Pasta compartilhada (" + std::string(name) + ")";
  for (const auto& root : protected_roots)
    if (p == root) return "Pasta conhecida do Windows";
  for (const auto& root : protected_roots)
    if (lies_inside(root, p)) return "Contém uma pasta conhecida do Windows";
  for (const auto& location : other_locations) {
    const std::string o = platform::lower_case_full(without_trailing_backslashes(location));
    if (o.empty()) continue;
    if (p == o) return "É a pasta de instalação de outro programa";
    if (lies_inside(o, p)) return "Contém a instalação de outro programa";
  }
  return std::nullopt;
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
                                                   const std::vector<std::string>& names,
                                                   const std::vector<std::string>& protected_roots,
                                                   const std::vector<std::string>& other_locations) {
  WindowsFiles& files = *machine.files;
  std::vector<std::string> candidates;
  if (app.install_location) candidates.push_back(normalize_windows_path(*app.install_location));
  const auto roots = residue_search_roots(machine);
  for (const auto& name : names) {
    for (const auto& root : roots) {
      std::string path = platform::join_windows_path(root.folder, name);
      if (root.variable == "LOCALAPPDATA") {
        std::string programs = platform::join_windows_path(platform::join_windows_path(root.folder, "Programs"), name);
        if (files.exists(programs)) path = std::move(programs);
      }
      std::string normalized = normalize_windows_path(path);
      if (!check_removable_path(normalized, protected_roots, other_locations))
        candidates.push_back(std::move(normalized));
    }
  }

  std::vector<ResidueFolderNode> folders;
  std::vector<std::string> seen;
  for (const auto& candidate : candidates) {
    const std::string normalized = normalize_windows_path(candidate);
    if (normalized.empty()) continue;
    std::string lower = platform::lower_case_full(normalized);
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
    seen.push_back(std::move(lower));
    if (!files.is_folder(candidate)) continue;
    auto blocked = check_removable_path(normalized, protected_roots, other_locations);
    if (!blocked && is_reparse_point(files.own_metadata(candidate))) blocked = std::string(kLinkReason);
    std::uint32_t budget = kTreeFolderBudget;
    folders.push_back(walk_residue_tree(files, candidate, normalized, std::move(blocked), 0, budget));
  }
  return folders;
}

}  // namespace ondra::uninstall
