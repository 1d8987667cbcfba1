#include "storage/disk_drives.hpp"

#include <filesystem>
#include <system_error>

#include "core/child_process.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/file_manager.hpp"

namespace ondra::storage {

namespace fs = std::filesystem;
using core::Json;

namespace {

std::string default_label(const std::string& short_name) { return "Disco Local (" + short_name + ")"; }

std::string drive_label(const platform::LogicalDrive& drive) {
  const std::string_view name = drive.label ? core::trim(*drive.label) : std::string_view();
  if (name.empty()) return default_label(drive.short_name);
  return std::string(name) + " (" + drive.short_name + ")";
}

bool is_scannable(platform::DriveKind kind) {
  return kind == platform::DriveKind::removable || kind == platform::DriveKind::fixed;
}

}  // namespace

Json to_json(const SystemDrive& drive) {
  Json json = Json::object();
  json["path"] = drive.path;
  json["label"] = drive.label;
  json["totalBytes"] = core::json_optional(drive.total_bytes);
  json["freeBytes"] = core::json_optional(drive.free_bytes);
  return json;
}

std::vector<SystemDrive> list_system_drives(platform::VolumeSource& volumes) {
  std::vector<SystemDrive> drives;
  for (const platform::LogicalDrive& drive : volumes.logical_drives()) {
    if (!is_scannable(drive.kind)) continue;
    SystemDrive listed{drive.root, drive_label(drive), std::nullopt, std::nullopt};
    // A slot without a medium reports no size or a size of 0.
    if (drive.space && drive.space->total_bytes != 0) {
      listed.total_bytes = drive.space->total_bytes;
      listed.free_bytes = drive.space->free_bytes;
    }
    drives.push_back(std::move(listed));
  }
  if (!drives.empty()) return drives;
  for (const platform::LogicalDrive& root : volumes.fallback_roots())
    if (volumes.root_exists(root.root))
      drives.push_back(SystemDrive{root.root, default_label(root.short_name), std::nullopt, std::nullopt});
  return drives;
}

std::vector<SystemDrive> list_system_drives() { return list_system_drives(platform::system_volume_source()); }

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
