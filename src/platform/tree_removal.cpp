#include "platform/tree_removal.hpp"

#include <algorithm>
#include <tuple>

namespace ondra::platform {

namespace {

#ifdef _WIN32
// Windows takes either slash; a path that mixes them still names one item.
bool is_separator(char c) { return c == '\\' || c == '/'; }
#else
bool is_separator(char c) { return c == '/'; }
#endif

std::string_view without_trailing_separators(std::string_view path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  return path;
}

// The levels of a path below its anchor. Repeated separators name nothing of their own;
// "." and ".." would let the levels leave the anchor or name one folder twice, so a path
// holding them is refused rather than resolved by text.
std::optional<std::vector<std::string>> split_levels(std::string_view rest) {
  std::vector<std::string> levels;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view level = rest.substr(0, end);
    if (level == "." || level == "..") return std::nullopt;
    if (level.find('\0') != std::string_view::npos) return std::nullopt;
    if (!level.empty()) levels.emplace_back(level);
    rest.remove_prefix(end == rest.size() ? end : end + 1);
  }
  return levels;
}

#ifdef _WIN32
bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "C:\", "\\?\C:\" or a share "\\server\share\": the length of the root, or 0.
std::size_t root_length(std::string_view path) {
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2])) return 3;
  if (path.size() >= 7 && path.substr(0, 4) == "\\\\?\\" && is_drive_letter(path[4]) && path[5] == ':' &&
      is_separator(path[6]))
    return 7;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]) && path.substr(0, 4) != "\\\\?\\" &&
      path.substr(0, 4) != "\\\\.\\") {
    std::size_t at = 2;
    const std::size_t server = at;
    while (at < path.size() && !is_separator(path[at])) ++at;
    if (at == server || at == path.size()) return 0;
    const std::size_t share = ++at;
    while (at < path.size() && !is_separator(path[at])) ++at;
    if (at == share) return 0;
    return at == path.size() ? at : at + 1;
  }
  return 0;
}
#endif

}  // namespace

bool FilesHeldOpen::contains(const FileIdentity& file) const {
  return std::binary_search(sorted.begin(), sorted.end(), file, [](const FileIdentity& a, const FileIdentity& b) {
    return std::tie(a.device, a.index) < std::tie(b.device, b.index);
  });
}

std::optional<RemovalTarget> removal_target_from_root(std::string_view native_path) {
#ifdef _WIN32
  const std::size_t root = root_length(native_path);
  if (root == 0) return std::nullopt;
  // The root as Windows writes it, whichever slash the path used.
  std::string anchor(native_path.substr(0, root));
  for (char& c : anchor)
    if (c == '/') c = '\\';
  if (anchor.back() != '\\') anchor += '\\';
#else
  const std::size_t root = 1;
  if (native_path.empty() || native_path.front() != '/') return std::nullopt;
  std::string anchor = "/";
#endif
  if (anchor.find('\0') != std::string::npos) return std::nullopt;
  auto levels = split_levels(native_path.substr(root));
  if (!levels) return std::nullopt;
  return RemovalTarget{std::move(anchor), std::move(*levels)};
}

std::optional<RemovalTarget> removal_target_below(std::string_view anchor, std::string_view path) {
  if (anchor.empty() || path.empty() || anchor.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string_view base = without_trailing_separators(anchor);
  const std::string_view inside = without_trailing_separators(path);
  if (inside.size() < base.size() || inside.substr(0, base.size()) != base) return std::nullopt;
  std::string_view rest = inside.substr(base.size());
  // "/a" holds "/abc" only as text: the next character must start a level.
  if (!rest.empty() && !is_separator(rest.front())) return std::nullopt;
  auto levels = split_levels(rest);
  if (!levels) return std::nullopt;
  return RemovalTarget{std::string(anchor), std::move(*levels)};
}

}  // namespace ondra::platform
