#pragma once

#include <filesystem>
#include <optional>

namespace ondra::platform {

// The user folders Windows names by known-folder identifiers (FOLDERID_LocalAppData,
// FOLDERID_RoamingAppData, FOLDERID_Profile).
enum class KnownFolder { local_app_data, roaming_app_data, profile };

// The folder's path, or empty when the system cannot resolve it.
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

}  // namespace ondra::platform
