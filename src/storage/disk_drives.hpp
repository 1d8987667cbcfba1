#pragma once
// The drives the page offers for a scan, and opening or revealing a scanned item in the
// file manager.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/volumes.hpp"

namespace ondra::storage {

struct SystemDrive {
  std::string path;
  std::string label;
  std::optional<std::uint64_t> total_bytes;  // both sizes are numbers or both null
  std::optional<std::uint64_t> free_bytes;
};
core::Json to_json(const SystemDrive& drive);

// Removable and fixed drives with their labels and sizes; when there is none, every
// fallback root that exists, with the default label and no sizes.
std::vector<SystemDrive> list_system_drives(platform::VolumeSource& volumes);
std::vector<SystemDrive> list_system_drives();

inline constexpr std::string_view kMissingItemText = "O caminho não existe ou não pôde ser acessado.";

// Opens the item with its default handler, or with `reveal` shows it selected in its folder.
core::Status open_disk_item(const std::string& path, bool reveal);

// Explorer's command line on Windows. Explorer reads "/select," itself rather than through
// the standard argument rules, so only the path after it is quoted; quoting the whole
// argument makes Explorer open its default folder for any path with a space.
std::string explorer_command_line(std::string_view path, bool reveal);

}  // namespace ondra::storage
