#pragma once
// Opening or revealing a scanned item in the file manager. The drives a scan can start from
// are the shared list of platform/system_drives.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace ondra::storage {

inline constexpr std::string_view kMissingItemText = "O caminho não existe ou não pôde ser acessado.";

// Opens the item with its default handler, or with `reveal` shows it selected in its folder.
core::Status open_disk_item(const std::string& path, bool reveal);

// Explorer's command line on Windows. Explorer reads "/select," itself rather than through
// the standard argument rules, so only the path after it is quoted; quoting the whole
// argument makes Explorer open its default folder for any path with a space.
std::string explorer_command_line(std::string_view path, bool reveal);

}  // namespace ondra::storage
