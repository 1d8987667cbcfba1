#pragma once
// The one way the residue code tells whether two Windows paths name the same place. Windows
// lets one folder be written in many ways: with %VARIABLES%, in quotes, behind the \\?\ or \??\ prefix
// or a \\?\UNC one, through this machine's admin share (\\localhost\C$), with 8.3 short
// levels (PROGRA~1), with trailing dots and spaces that Win32 drops, in any letter case. The
// key below folds all of them into one text; where the item exists, its volume and file index
// settle what text cannot (another drive letter or share onto the same folder).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows_files.hpp"

namespace ondra::uninstall {

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Every %NAME% replaced by the variable's value where it is set; a reference to an unset
// variable, and a lone %, stay as written. One pass, as Windows expands a registry value.
std::string expand_windows_variables(std::string_view text, const EnvironmentLookup& environment);

// The path without what only names it another way: surrounding white space, every double
// quote, a file: URL's scheme and escapes, the \\?\, \??\ and \\.\ prefixes before a drive, the
// \\?\UNC prefix of a share, and an admin share of this machine (\\localhost\C$, any
// \\127.x.y.z\C$, \\[::1]\C$, \\<computer>\C$ by its name or DNS name) in place of its drive.
// `computer_name` is the computer's names as "name|dns-name".
std::string without_alias_prefix(std::string_view path, std::string_view computer_name);

// Each level of a normalised path without its trailing dots and spaces, as Win32 opens it
// ("V8." and "V8 " are the folder V8); a level left empty disappears.
std::string without_trailing_dots_and_spaces(std::string_view normalized);

// `inner` is `outer` or lies below it; both are keys.
bool key_within(std::string_view inner, std::string_view outer);
// `inner` lies strictly below `outer`; both are keys.
bool key_inside(std::string_view inner, std::string_view outer);

class PathIdentity {
 public:
  // SystemDrive, which profile paths are written with, is the Windows folder's drive (or C:)
  // where the environment does not set it.
  PathIdentity(platform::WindowsFiles& files, EnvironmentLookup environment);

  // The path written plainly, letter case kept: variables expanded, quotes and alias prefixes
  // removed, normalised, trailing dots and spaces dropped, short levels made long.
  std::string plain(std::string_view path) const;
  // The comparison form: the plain form, fully lower-cased (Unicode case folding).
  std::string key(std::string_view path) const;
  // What the path names on its volume, when it exists; read once per path and kept.
  std::optional<platform::FileIdentity> identity(std::string_view path) const;

  std::optional<std::string> variable(std::string_view name) const;
  platform::WindowsFiles& files() const { return *files_; }

 private:
  platform::WindowsFiles* files_;
  EnvironmentLookup environment_;
  std::string computer_name_;
  mutable std::map<std::string, std::optional<platform::FileIdentity>> identities_;
};

}  // namespace ondra::uninstall
