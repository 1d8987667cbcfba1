#include "storage/disk_drives.hpp"

#include <filesystem>
#include <system_error>

#include "core/child_process.hpp"
#include "core/files.hpp"
#include "platform/file_manager.hpp"

namespace ondra::storage {

namespace fs = std::filesystem;

core::Status open_disk_item(const std::string& path, bool reveal) {
  // The system reads a path up to its first NUL: a path that holds one names another item.
  if (path.empty() || path.find('\0') != std::string::npos) return core::fail(std::string(kMissingItemText));
  std::error_code error;
  const fs::path item = core::path_from_utf8(path);
  if (!fs::exists(fs::status(item, error)) || error) return core::fail(std::string(kMissingItemText));
  // Absolute, so the handler can never take the path for one of its options.
  const std::string absolute = core::path_to_utf8(fs::absolute(item, error));
  if (error) return core::fail(std::string(kMissingItemText));
  return reveal ? platform::reveal_item(absolute) : platform::open_item(absolute);
}

std::string explorer_command_line(std::string_view path, bool reveal) {
  if (reveal) return "explorer.exe /select,\"" + std::string(path) + "\"";
  return core::windows_command_line("explorer.exe", {std::string(path)}).value();  // a fixed, valid name
}

}  // namespace ondra::storage
