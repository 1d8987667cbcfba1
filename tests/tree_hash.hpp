#pragma once
// The state of a whole folder tree for deletion tests: every entry's relative path, kind,
// size, content digest and link target, read without ever following a link. Comparing the
// state before and after a deletion shows exactly what changed, so a test can assert that
// only the selected items went.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace ondra::test_support {

// One entry of a tree: "f <size> <digest>" for a file, "d" for a folder, "l <target>" for a
// link, "o" for anything else (socket, fifo).
using TreeState = std::map<std::string, std::string>;

inline std::string content_digest(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // FNV-1a over the bytes: enough to tell contents apart in a test.
  std::uint64_t hash = 1469598103934665603ULL;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      hash ^= static_cast<unsigned char>(buffer[i]);
      hash *= 1099511628211ULL;
    }
    if (!in) break;
  }
  std::ostringstream text;
  text << std::hex << hash;
  return text.str();
}

inline std::string entry_state(const std::filesystem::path& path, std::filesystem::file_status own) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::is_symlink(own)) return "l " + fs::read_symlink(path, error).string();
  if (fs::is_directory(own)) return "d";
  if (fs::is_regular_file(own)) return "f " + std::to_string(fs::file_size(path, error)) + " " + content_digest(path);
  return "o";
}

// The tree below `root` (the root itself left out), links described and never entered.
// Folders that cannot be read are marked so, and their contents left out.
inline TreeState tree_state(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  TreeState state;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
  for (; !error && it != end; it.increment(error)) {
    const fs::path relative = it->path().lexically_relative(root);
    const fs::file_status own = it->symlink_status(error);
    if (error) {
      state[relative.generic_string()] = "?";
      error.clear();
      continue;
    }
    state[relative.generic_string()] = entry_state(it->path(), own);
  }
  return state;
}

// The entries whose state differs between two readings: gone, new or changed.
inline std::set<std::string> changed_entries(const TreeState& before, const TreeState& after) {
  std::set<std::string> changed;
  for (const auto& [path, state] : before) {
    const auto now = after.find(path);
    if (now == after.end() || now->second != state) changed.insert(path);
  }
  for (const auto& [path, state] : after)
    if (!before.contains(path)) changed.insert(path);
  return changed;
}

// True when every changed entry is `selected` or lies below one of them.
inline bool only_below(const std::set<std::string>& changed, const std::set<std::string>& selected) {
  for (const std::string& path : changed) {
    bool inside = false;
    for (const std::string& chosen : selected)
      if (path == chosen || (path.size() > chosen.size() && path.starts_with(chosen) && path[chosen.size()] == '/'))
        inside = true;
    if (!inside) return false;
  }
  return true;
}

}  // namespace ondra::test_support
