#pragma once
// Windows paths as text, whatever system the program runs on: a path is a prefix (a drive
// such as C:, a UNC share, a device or verbatim prefix), an optional root separator and its
// levels. Letter case is kept; comparisons that ignore it lower-case both sides.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondra::platform {

struct WindowsPath {
  std::string prefix;  // "C:", "\\server\share", "\\?\C:", "\\.\pipe"...; empty when none
  bool has_root = false;
  std::vector<std::string> levels;  // as written, empty levels left out ("." and ".." kept)
};

// "/" is taken as "\"; text that is not valid UTF-8 has its bad parts replaced first.
WindowsPath parse_windows_path(std::string_view text);

// The one normal form of a path: separators "\", "." levels dropped, ".." levels applied,
// repeated backslashes collapsed, trailing ones removed from anything longer than 3 bytes.
std::string normalize_windows_path(std::string_view text);

// The folder, a backslash unless it already ends in one, and the name.
std::string join_windows_path(std::string_view folder, std::string_view name);

// The last level of the path, or nothing for a bare prefix or root.
std::optional<std::string> last_windows_level(std::string_view path);

}  // namespace ondra::platform
