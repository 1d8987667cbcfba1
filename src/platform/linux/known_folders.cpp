#include "platform/known_folders.hpp"

#include <cstdlib>
#include <string>

namespace ondra::platform {

namespace {

std::optional<std::filesystem::path> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

// The XDG base folder when set, else its default under the home folder.
std::optional<std::filesystem::path> base_folder(const char* name, const char* below_home) {
  if (auto set = variable(name)) return set;
  auto home = variable("HOME");
  if (!home) return std::nullopt;
  return *home / below_home;
}

}  // namespace

// The XDG counterparts: local data for LocalAppData, the configuration folder (what a user's
// programs carry from machine to machine) for RoamingAppData, the home folder for Profile.
std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::local_app_data:
      return base_folder("XDG_DATA_HOME", ".local/share");
    case KnownFolder::roaming_app_data:
      return base_folder("XDG_CONFIG_HOME", ".config");
    case KnownFolder::profile:
      return variable("HOME");
  }
  return std::nullopt;
}

}  // namespace ondra::platform
