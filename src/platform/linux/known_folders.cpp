#include "platform/known_folders.hpp"

#include "core/os/linux/xdg_folders.hpp"

namespace ondra::platform {

// The XDG counterparts: local data for LocalAppData, the configuration folder (what a user's
// programs carry from machine to machine) for RoamingAppData, the home folder for Profile.
std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::local_app_data:
      return core::os::linux_folders::xdg_base_folder("XDG_DATA_HOME", ".local/share");
    case KnownFolder::roaming_app_data:
      return core::os::linux_folders::xdg_base_folder("XDG_CONFIG_HOME", ".config");
    case KnownFolder::profile:
      return core::os::linux_folders::home_folder();
  }
  return std::nullopt;
}

}  // namespace ondra::platform
