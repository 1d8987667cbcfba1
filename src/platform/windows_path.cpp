/*
 * Splits Windows path text into prefix, root flag and levels, and puts parts back together,
 * without asking the file system. Parsing unifies the separators, measures the prefix, then cuts
 * the rest into levels; normalizing and taking the last level both start from that parse, while
 * joining works on the text as given.
 */
#include "platform/windows_path.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace ondra::platform {

namespace {

// The end of the next level starting at `from` (the next backslash or the end).
std::size_t level_end(std::string_view text, std::size_t from) {
  const std::size_t end = text.find('\\', from);
  return end == std::string_view::npos ? text.size() : end;
}

// "\\server\share" style: the two levels after the opening pair (or `count` of them).
std::size_t after_levels(std::string_view text, std::size_t from, int count) {
  // Steps over the separator between levels but stops before the one after the last, which the
  // parser then reads as the root. For "\\srv\share\x" from 2, the first level ends at 5 and the
  // second runs from 6 to 11.
  std::size_t at = from;
  for (int i = 0; i < count && at <= text.size(); ++i) {
    at = level_end(text, at);
    if (i + 1 < count && at < text.size()) ++at;
  }
  return std::min(at, text.size());
}

bool is_drive(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// The length of the prefix at the start of `text` (separators already backslashes).
std::size_t prefix_length(std::string_view text) {
  if (text.starts_with("\\\\?\\")) {
    const std::string_view rest = text.substr(4);
    if (rest.size() >= 4 && core::to_lower_ascii(rest.substr(0, 4)) == "unc\\") return after_levels(text, 8, 2);
    if (is_drive(rest)) return 6;
    return after_levels(text, 4, 1);
  }
  if (text.starts_with("\\\\.\\")) return after_levels(text, 4, 1);
  // With a third backslash there is no server name: the text falls through to an empty prefix and
  // counts as rooted.
  if (text.starts_with("\\\\") && text.size() > 2 && text[2] != '\\') return after_levels(text, 2, 2);
  if (is_drive(text)) return 2;
  return 0;
}

}  // namespace

WindowsPath parse_windows_path(std::string_view raw) {
  std::string text = core::utf8_lossy(raw);
  // Must come before the prefix is measured, or "//srv/share" would not be seen as a share.
  std::replace(text.begin(), text.end(), '/', '\\');
  WindowsPath path;
  const std::size_t prefix = prefix_length(text);
  path.prefix = text.substr(0, prefix);
  std::size_t at = prefix;
  if (at < text.size() && text[at] == '\\') {
    path.has_root = true;
    ++at;
  }
  while (at < text.size()) {
    const std::size_t end = level_end(text, at);
    if (end > at) path.levels.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return path;
}

std::string normalize_windows_path(std::string_view text) {
  const WindowsPath parsed = parse_windows_path(text);
  std::vector<std::string> parts;
  if (!parsed.prefix.empty()) parts.push_back(parsed.prefix);
  // Joining puts another backslash after this one: "\a" first becomes "\\a", and the collapsing
  // pass below brings it back to "\a".
  if (parsed.has_root && parts.empty()) parts.emplace_back("\\");
  for (const auto& level : parsed.levels) {
    if (level == ".") continue;
    if (level == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(level);
  }
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += '\\';
    joined += parts[i];
  }
  std::string collapsed;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    collapsed += joined[i];
    if (joined[i] == '\\' && i + 1 < joined.size() && joined[i + 1] == '\\') ++i;
  }
  if (collapsed.size() > 3)
    while (!collapsed.empty() && collapsed.back() == '\\') collapsed.pop_back();
  return collapsed;
}

std::string join_windows_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  // An empty folder gets a backslash too, so joining it with "a" gives "\a".
  if (joined.empty() || joined.back() != '\\') joined += '\\';
  joined += name;
  return joined;
}

std::optional<std::string> last_windows_level(std::string_view path) {
  WindowsPath parsed = parse_windows_path(path);
  if (parsed.levels.empty()) return std::nullopt;
  // The parse keeps "." and "..", so either can be returned here.
  return std::move(parsed.levels.back());
}

}  // namespace ondra::platform
