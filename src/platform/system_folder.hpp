#pragma once
// The Windows system folder (System32), where a registered command that names a tool by its
// bare file name (MsiExec.exe, rundll32.exe) finds it.

#include <filesystem>
#include <optional>
#include <string_view>

namespace ondra::platform {

// The file of that name in the system folder, its name compared without regard to letter
// case as Windows does; nothing when there is none. This machine has no system folder of
// its own: the folder that ONDRA_SYSTEM_FOLDER names stands in for it (tests seed it).
std::optional<std::filesystem::path> find_in_system_folder(std::string_view file_name);

}  // namespace ondra::platform
