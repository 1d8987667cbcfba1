#pragma once
// The user's home and XDG base folders, as every Linux facility finds them. A variable that
// does not name an absolute path is ignored, as the XDG rules say: a relative one would
// point somewhere different from each working folder.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace ondra::core::os::linux_folders {

inline std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// HOME, else the account's home folder.
inline std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_variable("HOME")) return home;
  if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir && *user->pw_dir == '/')
    return std::filesystem::path(user->pw_dir);
  return std::nullopt;
}

// The base folder the variable names (XDG_DATA_HOME...), else its default below the home.
inline std::optional<std::filesystem::path> xdg_base_folder(const char* name, const char* below_home) {
  if (auto set = absolute_variable(name)) return set;
  if (auto home = home_folder()) return *home / below_home;
  return std::nullopt;
}

}  // namespace ondra::core::os::linux_folders
