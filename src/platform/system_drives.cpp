/*
 * Turns the volumes a VolumeSource reports into the program's drive list, in the order reported.
 * Drives of other kinds are skipped, and the two sizes are copied together or both left null. The
 * fallback roots are consulted only when that first pass lists nothing.
 */
#include "platform/system_drives.hpp"

#include <string_view>

#include "core/text.hpp"

namespace ondra::platform {

namespace {

std::string default_label(const std::string& short_name) { return "Disco Local (" + short_name + ")"; }

std::string drive_label(const LogicalDrive& drive) {
  // A missing label and one of blanks alone both end as an empty name; " Dados " with short name
  // "D:" gives "Dados (D:)".
  const std::string_view name = drive.label ? core::trim(*drive.label) : std::string_view();
  if (name.empty()) return default_label(drive.short_name);
  return std::string(name) + " (" + drive.short_name + ")";
}

bool is_scannable(DriveKind kind) { return kind == DriveKind::removable || kind == DriveKind::fixed; }

}  // namespace

std::vector<SystemDrive> list_system_drives(VolumeSource& volumes) {
  std::vector<SystemDrive> drives;
  for (const LogicalDrive& drive : volumes.logical_drives()) {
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
  // Roots that do not exist are left out, so the result can still be empty.
  for (const LogicalDrive& root : volumes.fallback_roots())
    if (volumes.root_exists(root.root))
      drives.push_back(SystemDrive{root.root, default_label(root.short_name), std::nullopt, std::nullopt});
  return drives;
}

std::vector<SystemDrive> list_system_drives() { return list_system_drives(system_volume_source()); }

}  // namespace ondra::platform
