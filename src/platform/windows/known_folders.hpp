#pragma once
// The shell's known folders by identifier, for the facilities that need more of them than
// `known_folder` names.

#include <shlobj.h>

#include <filesystem>
#include <optional>

namespace ondra::platform::windows {

// SHGetKnownFolderPath for the current user, no flags; empty when the shell has no such folder.
std::optional<std::filesystem::path> shell_known_folder(REFKNOWNFOLDERID id);

}  // namespace ondra::platform::windows
