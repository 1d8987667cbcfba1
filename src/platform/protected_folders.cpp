#include "platform/protected_folders.hpp"

#include <algorithm>
#include <set>

#include "platform/text_case.hpp"

namespace ondra::platform {

namespace {

// A path as its root and its level names, the forms compared; nothing for a relative path or
// one with "." or ".." levels, which would name a folder by text the system reads otherwise.
struct SplitPath {
  std::string root;
  std::vector<std::string> names;
};

bool is_separator(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

std::size_t windows_root_length(std::string_view path) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && is_separator(path[2], true)) return 3;
  if (path.size() == 2 && letter(path[0]) && path[1] == ':') return 2;
  if (path.size() >= 2 && is_separator(path[0], true) && is_separator(path[1], true)) {
    // \\host\share\: two levels make the root.
    std::size_t at = 2;
    for (int part = 0; part < 2; ++part) {
      const std::size_t start = at;
      while (at < path.size() && !is_separator(path[at], true)) ++at;
      if (at == start) return 0;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return 0;
}

std::optional<SplitPath> split(std::string_view path, bool windows) {
  SplitPath split;
  std::size_t root = 0;
  if (windows) {
    root = windows_root_length(path);
  } else if (!path.empty() && path.front() == '/') {
    root = 1;
  }
  if (root == 0) return std::nullopt;
  split.root = std::string(path.substr(0, root));
  std::replace(split.root.begin(), split.root.end(), '/', windows ? '\\' : '/');
  if (windows) split.root = lower_case_full(split.root);
  if (split.root.back() != (windows ? '\\' : '/')) split.root += windows ? '\\' : '/';
  std::string current;
  const auto flush = [&]() -> bool {
    if (current.empty()) return true;
    if (current == "." || current == "..") return false;
    split.names.push_back(windows ? lower_case_full(current) : current);
    current.clear();
    return true;
  };
  for (const char c : path.substr(root)) {
    if (is_separator(c, windows)) {
      if (!flush()) return std::nullopt;
    } else {
      current += c;
    }
  }
  if (!flush()) return std::nullopt;
  return split;
}

// The path of the first `count` levels, as the system is asked for its identity.
std::string joined(const SplitPath& path, std::size_t count, bool windows) {
  std::string text = path.root;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += windows ? '\\' : '/';
    text += path.names[i];
  }
  return text;
}

// One folder as it is compared: its names and, where it exists, its identity.
struct Known {
  SplitPath path;
  std::optional<FileIdentity> identity;
};

bool same_names(const SplitPath& a, const SplitPath& b) { return a.root == b.root && a.names == b.names; }

bool same_folder(const Known& a, const Known& b) {
  if (same_names(a.path, b.path)) return true;
  return a.identity && b.identity && *a.identity == *b.identity;
}

// The folder and each folder above it, nearest first; the root last.
std::vector<Known> levels_of(const SplitPath& path, bool windows, const IdentityOf& identity) {
  std::vector<Known> levels;
  for (std::size_t count = path.names.size() + 1; count-- > 0;) {
    SplitPath level{path.root, {path.names.begin(), path.names.begin() + static_cast<std::ptrdiff_t>(count)}};
    const std::string text = joined(level, count, windows);
    levels.push_back({std::move(level), identity ? identity(text) : std::nullopt});
  }
  return levels;
}

struct Judged {
  std::vector<Known> protected_folders;
  std::vector<Known> above_protected;  // every folder that holds a protected one, roots aside
  std::vector<std::pair<Known, bool>> temporary_places;
};

Judged read_rules(const ProtectedFolders& rules, const IdentityOf& identity) {
  Judged judged;
  const bool windows = rules.windows_paths;
  for (const std::string& folder : rules.folders) {
    const auto path = split(folder, windows);
    if (!path) continue;
    std::vector<Known> levels = levels_of(*path, windows, identity);
    judged.protected_folders.push_back(levels.front());
    // Roots hold everything: a folder is never refused merely for lying on a drive.
    for (std::size_t i = 1; i + 1 < levels.size(); ++i) judged.above_protected.push_back(levels[i]);
  }
  for (const auto& place : rules.temporary_places) {
    const auto path = split(place.folder, windows);
    if (!path || path->names.empty()) continue;
    judged.temporary_places.push_back(
        {{*path, identity ? identity(joined(*path, path->names.size(), windows)) : std::nullopt}, place.itself});
  }
  return judged;
}

bool matches_any(const Known& level, const std::vector<Known>& folders, bool roots_too) {
  return std::any_of(folders.begin(), folders.end(), [&](const Known& folder) {
    return (roots_too || !folder.path.names.empty()) && same_folder(level, folder);
  });
}

// The nearest level of the folder (0 is the folder) that is a temporary place the folder may
// be in; none when no level is.
std::optional<std::size_t> nearest_temporary_place(const std::vector<Known>& levels, const Judged& judged) {
  for (std::size_t k = 0; k < levels.size(); ++k)
    for (const auto& [place, itself] : judged.temporary_places)
      if ((k > 0 || itself) && same_folder(levels[k], place)) return k;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> temporary_folder_refusal(std::string_view folder, const ProtectedFolders& rules,
                                                    const IdentityOf& identity) {
  const bool windows = rules.windows_paths;
  const auto path = split(folder, windows);
  if (!path) return "o caminho não é absoluto";
  if (path->names.empty()) return "a raiz de uma unidade nunca é limpa";
  const Judged judged = read_rules(rules, identity);
  const std::vector<Known> levels = levels_of(*path, windows, identity);
  const Known& itself = levels.front();
  // A root named by another spelling (a drive mapped onto a folder) is that folder.
  if (matches_any(itself, judged.protected_folders, true)) return "é uma pasta protegida";
  if (matches_any(itself, judged.above_protected, false)) return "contém uma pasta protegida";
  // Up to the nearest temporary place, no level may be a protected folder: the folder would
  // lie inside the user's or the system's own. The place itself may be one (~/.cache).
  const std::size_t up_to = nearest_temporary_place(levels, judged).value_or(levels.size());
  for (std::size_t k = 1; k < up_to; ++k)
    if (matches_any(levels[k], judged.protected_folders, false)) return "fica dentro de uma pasta protegida";
  return std::nullopt;
}

const std::vector<std::string_view>& work_folder_names() {
  static const std::vector<std::string_view> names = {"source", "repos", "src",    "projects",  "projetos",   "code",
                                                      "dev",    "git",   "github", "workspace", "workspaces", "go"};
  return names;
}

}  // namespace ondra::platform
